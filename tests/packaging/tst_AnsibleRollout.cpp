// The fleet rollout: contrib/ansible/update.yml run by ansible-playbook against three
// workstations on this machine (local connections), each a sandbox of its own through
// quorix_update_environment: one is updated, one's client is running (its lock held
// here), one has no client. The play's recap, its messages, the fetched logs and the
// hosts' folders are checked, and a second run changes nothing on the updated host.

#include "DemoSandbox.h"
#include "Packaging.h"
#include "Sandbox.h"
#include "TreeSnapshot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char *const HostVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                     "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_CONFIG_DIRS",
                                     "XDG_DATA_DIRS",  "XDG_RUNTIME_DIR", "TMPDIR"};

// One workstation: a folder with a home, XDG folders and a temporary folder, found by
// the update only through its environment.
struct THost
{
    QString Name;
    QString Root;
    TDemoSandbox World; // empty without a client

    QJsonObject Environment() const
    {
        const QStringList values {Root + u"/home"_qs,
                                  Root + u"/home/.config"_qs,
                                  Root + u"/home/.local/share"_qs,
                                  Root + u"/home/.cache"_qs,
                                  Root + u"/home/.local/state"_qs,
                                  Root + u"/etc/xdg"_qs,
                                  Root + u"/usr/share"_qs,
                                  Root + u"/run"_qs,
                                  Root + u"/tmp"_qs};
        QJsonObject environment;
        for (int i = 0; i < values.size(); ++i)
            environment.insert(QLatin1String(HostVariables[i]), values.at(i));
        return environment;
    }
};

// Makes host's folders and, when withClient, its installed client (the demo's world,
// written while this process's environment points into the host).
THost MakeHost(TSandbox &box, const QString &name, bool withClient)
{
    THost host {name, box.Path(u"hosts/"_qs + name), {}};
    for (const QString &folder :
         {u"home/.config"_qs, u"home/.local/share"_qs, u"home/Desktop"_qs, u"home/Documents"_qs,
          u"etc/xdg"_qs, u"usr/share"_qs, u"run"_qs, u"tmp"_qs})
        box.MakeDir(host.Root + u'/' + folder);
    QFile::setPermissions(host.Root + u"/run"_qs,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    box.WriteFile(host.Root + u"/home/.config/user-dirs.dirs"_qs,
                  "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    if (!withClient)
        return host;
    const QJsonObject environment = host.Environment();
    QList<QPair<QByteArray, QByteArray>> saved;
    for (const char *variable : HostVariables) {
        saved.append({variable, qgetenv(variable)});
        qputenv(variable, environment.value(QLatin1String(variable)).toString().toUtf8());
    }
    try {
        host.World = MakeDemoSandbox(host.Root);
    } catch (...) {
        ADD_FAILURE() << "cannot make the client of " << name.toStdString();
    }
    for (const auto &[variable, value] : saved)
        qputenv(variable.constData(), value);
    // Only the client stays: the package comes from the play.
    QDir(host.World.ProgramFolder).removeRecursively();
    return host;
}

// The recap line of each host: "ok=8 changed=1 ..." as a map.
QMap<QString, QMap<QString, int>> Recap(const QString &output)
{
    QMap<QString, QMap<QString, int>> recap;
    const qsizetype start = output.indexOf(u"PLAY RECAP"_qs);
    static const QRegularExpression line(u"^(\\S+)\\s+:\\s+(.*)$"_qs,
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression count(u"(\\w+)=(\\d+)"_qs);
    for (auto it = line.globalMatch(output, start < 0 ? output.size() : start); it.hasNext();) {
        const auto m = it.next();
        for (auto c = count.globalMatch(m.captured(2)); c.hasNext();) {
            const auto n = c.next();
            recap[m.captured(1)][n.captured(1)] = n.captured(2).toInt();
        }
    }
    return recap;
}

// What the play said of host in task: "changed: [host]", "skipping: [host]"...
QString TaskOutcome(const QString &output, const QString &task, const QString &host)
{
    const qsizetype start = output.indexOf(u"TASK [quorix_update : "_qs + task + u']');
    if (start < 0)
        return QString();
    const qsizetype end = output.indexOf(u"\nTASK ["_qs, start + 1);
    const QString section = output.mid(start, end < 0 ? -1 : end - start);
    const QRegularExpression outcome(u"^(\\w+): \\["_qs + QRegularExpression::escape(host)
                                         + u"\\]"_qs,
                                     QRegularExpression::MultilineOption);
    const auto m = outcome.match(section);
    return m.hasMatch() ? m.captured(1) : QString();
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(AnsibleRollout, UpdatesSkipsAndFailsEachHostAsItsClientIsAndASecondRunChangesNothing)
{
    if (!HaveProgram(u"ansible-playbook"_qs))
        GTEST_SKIP() << "ansible-playbook is not installed (scripts/install-deps --tests)";
    TSandbox box;
    ASSERT_TRUE(box.IsValid());

    // The vendor's package.
    const TDemoSandbox vendor = MakeDemoSandbox(box.Root());
    const QString archive = box.Path(u"Обновление.tar.xz"_qs);
    const TProcessResult made = MakeUpdatePackage(vendor.ProgramFolder, archive);
    ASSERT_EQ(made.ExitCode, 0) << made.Describe().toStdString();
    const QByteArray packaged =
        ReadAll(vendor.ProgramFolder + u"QuorixData/Client/DocTemplates/KS-2.xml"_qs);

    const THost updated = MakeHost(box, u"updated"_qs, true);
    const THost running = MakeHost(box, u"running"_qs, true);
    const THost none = MakeHost(box, u"none"_qs, false);
    ASSERT_FALSE(HasFailure());

    QJsonObject hosts;
    for (const THost *host : {&updated, &running, &none}) {
        QJsonObject vars;
        vars.insert(u"ansible_connection"_qs, u"local"_qs);
        vars.insert(u"ansible_python_interpreter"_qs, u"/usr/bin/python3"_qs);
        vars.insert(u"quorix_update_environment"_qs, host->Environment());
        hosts.insert(host->Name, vars);
    }
    const QString inventory = box.WriteFile(
        u"inventory.yml"_qs,
        QJsonDocument(QJsonObject {{u"all"_qs, QJsonObject {{u"hosts"_qs, hosts}}}}).toJson());
    const QString logs = box.Path(u"logs"_qs);

    // The client of "running" holds its lock for the whole test.
    const QByteArray lockPath = QFile::encodeName(running.Root + u"/run/VornoVelta_client.lock"_qs);
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    QProcessEnvironment environment = HeadlessEnvironment();
    environment.insert(u"ANSIBLE_NOCOLOR"_qs, u"1"_qs);
    environment.insert(u"ANSIBLE_PIPELINING"_qs, u"1"_qs);
    environment.insert(u"ANSIBLE_LOCAL_TEMP"_qs, box.Path(u"ansible-local"_qs));
    environment.insert(u"ANSIBLE_REMOTE_TMP"_qs, box.Path(u"ansible-remote"_qs));
    environment.insert(u"ANSIBLE_RETRY_FILES_ENABLED"_qs, u"0"_qs);
    const auto play = [&](int retries) {
        const QJsonObject extra {{u"quorix_update_package"_qs, archive},
                                 {u"quorix_update_retries"_qs, retries},
                                 {u"quorix_update_delay"_qs, 1},
                                 {u"quorix_update_logs"_qs, logs}};
        return RunCommand({u"ansible-playbook"_qs, u"-i"_qs, inventory, u"-e"_qs,
                           QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact)),
                           SourcePath(u"contrib/ansible/update.yml"_qs)},
                          environment);
    };

    const TProcessResult first = play(1);
    // One host failed, so the play did.
    EXPECT_EQ(first.ExitCode, 2) << first.Describe().toStdString();
    const auto recap = Recap(first.Out);
    ASSERT_EQ(recap.size(), 3) << first.Describe().toStdString();
    EXPECT_EQ(recap[u"updated"_qs][u"changed"_qs], 1);
    EXPECT_EQ(recap[u"updated"_qs][u"failed"_qs], 0);
    EXPECT_EQ(recap[u"running"_qs][u"changed"_qs], 0);
    EXPECT_EQ(recap[u"running"_qs][u"failed"_qs], 1);
    EXPECT_EQ(recap[u"none"_qs][u"changed"_qs], 0);
    EXPECT_EQ(recap[u"none"_qs][u"failed"_qs], 0);
    EXPECT_EQ(TaskOutcome(first.Out, u"Run the update"_qs, u"updated"_qs), u"changed"_qs);
    EXPECT_EQ(TaskOutcome(first.Out, u"Run the update"_qs, u"none"_qs), u"skipping"_qs);
    EXPECT_EQ(TaskOutcome(first.Out, u"Run the update"_qs, u"running"_qs), u"fatal"_qs);
    // The reasons, in the program's words: the skip told, the failure after a retry.
    static const QRegularExpression noClient(
        u"ok: \\[none\\] => \\{\\s*\"msg\": \"[^\"\\n]*Не удалось обнаружить установленную версию "
        u"ВОРНО Велты версии 6\\.0"_qs);
    EXPECT_TRUE(first.Out.contains(noClient)) << first.Out.toStdString();
    static const QRegularExpression runningFailure(
        u"fatal: \\[running\\]: FAILED! => \\{\"attempts\": 2,.*\"msg\": \"[^\"\\n]*Для "
        u"установки обновления , необходимо завершить работу клиента Ворно Велты\\.[^\"\\n]*\", "
        u"\"rc\": 2"_qs);
    EXPECT_TRUE(first.Out.contains(runningFailure)) << first.Out.toStdString();

    // Every host's log came back; the updated host's tells its files.
    const QString updatedLog = QString::fromUtf8(ReadAll(logs + u"/updated.log"_qs));
    EXPECT_TRUE(updatedLog.contains(u"Файл \"DocTemplates/KS-2.xml\" обновлен."_qs))
        << updatedLog.toStdString();
    EXPECT_TRUE(QString::fromUtf8(ReadAll(logs + u"/running.log"_qs))
                    .contains(u"необходимо завершить работу клиента"_qs));
    EXPECT_TRUE(QString::fromUtf8(ReadAll(logs + u"/none.log"_qs))
                    .contains(u"Не удалось обнаружить установленную версию"_qs));

    // The clients: one updated, one left as it was; no unpacked package stays behind.
    EXPECT_EQ(ReadAll(updated.World.CommonFolder + u"DocTemplates/KS-2.xml"_qs), packaged);
    EXPECT_NE(ReadAll(running.World.CommonFolder + u"DocTemplates/KS-2.xml"_qs), packaged);
    for (const THost *host : {&updated, &running, &none})
        EXPECT_EQ(QDir(host->Root + u"/tmp"_qs)
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList())
            << host->Name.toStdString();

    // Again: nothing to do on the updated host, and nothing done there.
    const TTreeSnapshot before = TakeTreeSnapshot(updated.Root, {u"tmp"_qs, u"run"_qs});
    const TProcessResult second = play(0);
    EXPECT_EQ(second.ExitCode, 2) << second.Describe().toStdString();
    const auto again = Recap(second.Out);
    EXPECT_EQ(again[u"updated"_qs][u"changed"_qs], 0) << second.Out.toStdString();
    EXPECT_EQ(again[u"updated"_qs][u"failed"_qs], 0);
    EXPECT_EQ(TaskOutcome(second.Out, u"Run the update"_qs, u"updated"_qs), u"ok"_qs);
    EXPECT_EQ(TreeDifferenceText(before, TakeTreeSnapshot(updated.Root, {u"tmp"_qs, u"run"_qs})),
              "");
    ::close(lock);
}
