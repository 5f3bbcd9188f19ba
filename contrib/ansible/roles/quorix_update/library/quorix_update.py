#!/usr/bin/python3
# -*- coding: utf-8 -*-
"""Runs EasySetup --unattended for the quorix_update role and reports its outcome."""

DOCUMENTATION = r"""
module: quorix_update
short_description: Update the Vorno-Velta 6 client with EasySetup --unattended
description:
  - Runs the update program of an unpacked update package without a window and turns
    its exit code into the task's outcome; changed when files were updated, ok when this
    package was installed for the user before, skipped when no client is installed
    (exit code 3), retried while the client is running (exit code 2) and then failed,
    failed with the program's message and exit code otherwise.
  - Where EasySetup offers --json, its JSON result is used (returned as summary; its
    messages are the task's message; a run that counts nothing done is not changed).
  - A package once installed is remembered (by its checksum) in the user's state folder
    ($XDG_STATE_HOME or ~/.local/state, quorix-update/), so a second run changes nothing.
options:
  package_folder: {description: The folder the package was unpacked into (EasySetup is found at most two levels down)., type: path, required: true}
  log: {description: The log file EasySetup appends to., type: path, required: true}
  package_checksum: {description: The package archive's checksum., type: str, required: true}
  retries: {description: Tries after the first while the client is running., type: int, default: 5}
  delay: {description: Seconds between the tries., type: int, default: 60}
  force: {description: Update even when this package was installed before., type: bool, default: false}
"""

import json
import os
import re
import time

from ansible.module_utils.basic import AnsibleModule

EXIT_UPDATED = 0
EXIT_CLIENT_RUNNING = 2
EXIT_NO_CLIENT = 3


def state_folder():
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(
        os.path.expanduser("~"), ".local", "state")
    return os.path.join(base, "quorix-update")


def supports_json(module, program):
    """Whether this EasySetup prints its result as one JSON document (--json)."""
    rc, out, _ = module.run_command([program, "--help"], environ_update={"LC_ALL": "C.UTF-8"})
    return rc == 0 and "--json" in out


def message(stderr, stdout, summary):
    """The program's own words: the messages of its JSON result, else its error lines
    (they start with its name), else the last line of its error output, else the end of
    its log lines."""
    if summary and summary.get("messages"):
        return "\n".join(str(m) for m in summary["messages"])
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    named = [line for line in lines if line.startswith("EasySetup:")]
    if named:
        return "\n".join(named)
    if lines:
        return lines[-1]
    return "\n".join(stdout.strip().splitlines()[-3:])


def changed_anything(summary):
    """False when the JSON result counts nothing done (None without one)."""
    if not summary or not isinstance(summary.get("counts"), dict):
        return None
    return any(int(v or 0) > 0 for v in summary["counts"].values() if isinstance(v, (int, float)))


def find_program(folder):
    """EasySetup of the package unpacked into folder: in it, or in the one folder the
    archive holds."""
    found = []
    for candidate in [folder] + sorted(
            os.path.join(folder, name) for name in os.listdir(folder)):
        path = os.path.join(candidate, "EasySetup")
        if os.path.isdir(candidate) and os.path.isfile(path) and not os.path.islink(path):
            found.append(path)
    return found


def main():
    module = AnsibleModule(
        argument_spec=dict(
            package_folder=dict(type="path", required=True),
            log=dict(type="path", required=True),
            package_checksum=dict(type="str", required=True),
            retries=dict(type="int", default=5),
            delay=dict(type="int", default=60),
            force=dict(type="bool", default=False),
        ),
        supports_check_mode=True,
    )
    p = module.params
    if not re.fullmatch(r"[0-9a-fA-F]{16,128}", p["package_checksum"]):
        module.fail_json(msg="package_checksum is not a checksum: %r" % p["package_checksum"])
    marker = os.path.join(state_folder(), p["package_checksum"].lower())
    if os.path.exists(marker) and not p["force"]:
        module.exit_json(changed=False, msg="Этот пакет обновления уже установлен.",
                         marker=marker)
    programs = find_program(p["package_folder"])
    if len(programs) != 1:
        module.fail_json(msg="В пакете обновления нет программы EasySetup."
                         if not programs else "В пакете обновления несколько программ EasySetup.")
    if module.check_mode:
        module.exit_json(changed=True, msg="Клиент был бы обновлен.")

    argv = [programs[0], "--unattended", "--log", p["log"]]
    use_json = supports_json(module, programs[0])
    if use_json:
        argv.append("--json")
    attempts = 0
    while True:
        attempts += 1
        rc, out, err = module.run_command(argv, environ_update={"LC_ALL": "C.UTF-8"})
        if rc != EXIT_CLIENT_RUNNING or attempts > p["retries"]:
            break
        time.sleep(p["delay"])

    summary = None
    if use_json:
        try:
            summary = json.loads(out)
        except ValueError:
            summary = None
    # "rc" marks a result as failed whatever else it says, so only failures carry it.
    result = dict(stdout=out, stderr=err, attempts=attempts, log=p["log"])
    if summary is not None:
        result["summary"] = summary
    reason = message(err, out, summary)
    if rc == EXIT_UPDATED:
        os.makedirs(state_folder(), mode=0o700, exist_ok=True)
        with open(marker, "w", encoding="utf-8") as f:
            f.write(programs[0] + "\n")
        changed = changed_anything(summary)
        module.exit_json(changed=changed is not False,
                         msg="Клиент обновлен." if changed is not False else "Обновлять нечего.",
                         marker=marker, **result)
    if rc == EXIT_NO_CLIENT:
        module.exit_json(changed=False, skipped=True, msg=reason, exit_code=rc, **result)
    if rc == EXIT_CLIENT_RUNNING:
        module.fail_json(msg=reason, rc=rc, **result)
    module.fail_json(msg="%s (код завершения %d)" % (reason, rc), rc=rc, **result)


if __name__ == "__main__":
    main()
