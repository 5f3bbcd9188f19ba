// cmake --install: every program, page, completion and icon in its place under any
// prefix; the pages render and say what the programs' --help says; the completions load
// into bash and complete; the installed package maker works from where it was put.

#include "DemoSandbox.h"
#include "Packaging.h"
#include "Sandbox.h"

#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// These four programs must each have a manual page and a bash completion.
const QStringList Programs {u"EasySetup"_qs, u"vv-browse"_qs, u"vv-inspect"_qs,
                            u"vv-make-update-package"_qs};
// Each size N must exist as share/icons/hicolor/NxN/apps/quorix-easysetup.png and load as an N by
// N image.
const int IconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// With 200 columns, PAGER set to cat and no MANPAGER, man prints the whole page to stdout without
// paging.
QProcessEnvironment ManEnvironment()
{
    QProcessEnvironment e = HeadlessEnvironment();
    e.insert(u"LANG"_qs, u"C.UTF-8"_qs);
    e.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
    e.insert(u"MANWIDTH"_qs, u"200"_qs);
    e.insert(u"MAN_KEEP_FORMATTING"_qs, QString());
    e.remove(u"MANPAGER"_qs);
    e.insert(u"PAGER"_qs, u"cat"_qs);
    return e;
}

// The text of section name of a rendered page: from its heading to the next one.
QString Section(const QString &page, const QString &name)
{
    // A heading must stand alone on its line. For "...\nNAME\n  vv-browse - x\nSYNOPSIS\n...",
    // start is the newline before NAME, and the search for the next heading begins after NAME's
    // own newline. The result runs up to the newline before SYNOPSIS, or to the end if no heading
    // follows.
    const qsizetype start = page.indexOf(u'\n' + name + u'\n');
    if (start < 0)
        return QString();
    static const QRegularExpression nextHeading(u"\n[A-Z][A-Z ]+\n"_qs);
    const auto next = nextHeading.match(page, start + name.size() + 2);
    return page.mid(start, next.hasMatch() ? next.capturedStart() - start : -1);
}

} // namespace

// cmake --install runs once for the whole suite into one temporary prefix that every test reads.
class Install : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        prefix = new QTemporaryDir;
        ASSERT_TRUE(prefix->isValid());
        const TProcessResult r =
            RunCommand({u"cmake"_qs, u"--install"_qs, QStringLiteral(QX_BINARY_DIR), u"--prefix"_qs,
                        prefix->path()});
        // This is set before the assertion, because ASSERT_EQ in a static setup only returns and
        // cannot stop the tests; SetUp then fails each test on its own.
        installed = r.ExitCode == 0;
        ASSERT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir removes the installed tree.
        delete prefix;
        prefix = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installed); }

    static QString Path(const QString &relative) { return prefix->path() + u'/' + relative; }

    static QString ManPage(const QString &program)
    {
        return Path(u"share/man/man1/%1.1.gz"_qs.arg(program));
    }

    static inline QTemporaryDir *prefix = nullptr;
    static inline bool installed = false;
};

TEST_F(Install, EveryFileIsInItsPlace)
{
    for (const QString &program :
         {u"bin/vv-browse"_qs, u"bin/vv-inspect"_qs, u"bin/vv-make-update-package"_qs,
          u"lib/quorix-update/EasySetup"_qs, u"lib/quorix-update/vv-package-check"_qs}) {
        const QFileInfo info(Path(program));
        EXPECT_TRUE(info.isFile() && info.isExecutable()) << program.toStdString();
    }
    for (const QString &program : Programs) {
        EXPECT_TRUE(QFileInfo(ManPage(program)).isFile()) << program.toStdString();
        EXPECT_TRUE(QFileInfo(Path(u"share/bash-completion/completions/"_qs + program)).isFile())
            << program.toStdString();
    }
    // A missing file loads as a null image, whose size fails the comparison below.
    for (const int size : IconSizes) {
        const QImage icon(
            Path(u"share/icons/hicolor/%1x%1/apps/quorix-easysetup.png"_qs.arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
        EXPECT_TRUE(icon.hasAlphaChannel()) << size;
    }
    for (const QString &doc : {u"copyright"_qs, u"changelog.gz"_qs})
        EXPECT_TRUE(QFileInfo(Path(u"share/doc/quorix-update/"_qs + doc)).isFile())
            << doc.toStdString();

    // The installed maker finds its programs beside itself, under this prefix.
    TSandbox box;
    ASSERT_TRUE(box.IsValid());
    const TDemoSandbox world = MakeDemoSandbox(box.Root());
    QProcessEnvironment environment = HeadlessEnvironment();
    // This is removed so the build tree's tools folder, which MakeUpdatePackage passes in
    // QX_TOOLS_DIR, is not offered to the installed maker.
    environment.remove(u"QX_TOOLS_DIR"_qs);
    const QString archive = box.Path(u"u.tar.xz"_qs);
    const TProcessResult made = RunCommand(
        {Path(u"bin/vv-make-update-package"_qs), world.ProgramFolder, archive}, environment);
    ASSERT_EQ(made.ExitCode, 0) << made.Describe().toStdString();
    // Entries sit under a top folder named after the archive, u/, and EasySetup must be among
    // them.
    EXPECT_TRUE(ArchiveNames(archive).contains(u"u/EasySetup"_qs));
}

TEST_F(Install, ManualPagesRenderAndTellEveryOptionOfTheHelp)
{
    if (!HaveProgram(u"man"_qs))
        GTEST_SKIP() << "man-db is not installed";
    for (const QString &program : Programs) {
        SCOPED_TRACE(program.toStdString());
        const TProcessResult rendered =
            RunCommand({u"man"_qs, u"--warnings"_qs, u"-l"_qs, ManPage(program)}, ManEnvironment());
        ASSERT_EQ(rendered.ExitCode, 0) << rendered.Describe().toStdString();
        // --warnings sends groff's warnings to stderr, so any text there fails the page.
        EXPECT_EQ(rendered.Err, QString()) << "groff's warnings";
        const QString page = rendered.Out;
        // Section includes the heading line itself, so this checks only that each heading is
        // present.
        for (const QString &heading : {u"NAME"_qs, u"SYNOPSIS"_qs, u"DESCRIPTION"_qs, u"OPTIONS"_qs,
                                       u"EXIT STATUS"_qs, u"FILES"_qs, u"EXAMPLES"_qs})
            EXPECT_FALSE(Section(page, heading).isEmpty()) << heading.toStdString();
        EXPECT_TRUE(Section(page, u"NAME"_qs).contains(program + u" - "_qs));

        // Every option the program's own help names is told in the page's options.
        const QString executable = program == u"vv-make-update-package"_qs
            ? Path(u"bin/"_qs + program)
            : program == u"EasySetup"_qs ? Path(u"lib/quorix-update/EasySetup"_qs)
                                         : Path(u"bin/"_qs + program);
        // The help may go to stdout or stderr, so both are read; its exit code is not checked.
        const TProcessResult help = RunCommand({executable, u"--help"_qs});
        const QString helpText = help.Out + help.Err;
        ASSERT_FALSE(helpText.isEmpty()) << help.Describe().toStdString();
        // Options are read from the usage lines and the lines that explain one option.
        static const QRegularExpression option(u"(?<![\\w-])(--?[a-z][a-z-]*)"_qs);
        // contains is a substring test over both sections, so a shorter option such as --h is also
        // satisfied by --help.
        const QString options = Section(page, u"OPTIONS"_qs) + Section(page, u"SYNOPSIS"_qs);
        for (const QString &line : helpText.split(u'\n')) {
            const QString trimmed = line.trimmed();
            if (!trimmed.startsWith(u'-') && !trimmed.startsWith(u"Использование"_qs)
                && !trimmed.startsWith(program))
                continue;
            // The whole untrimmed line is matched. The lookbehind keeps hyphens inside words out,
            // so in "vv-browse --help" only "--help" is taken, not "-browse".
            for (auto it = option.globalMatch(line); it.hasNext();) {
                const QString name = it.next().captured(1);
                EXPECT_TRUE(options.contains(name)) << name.toStdString() << " is not in the page";
            }
        }
        // And every exit code it lists.
        static const QRegularExpression code(u"(?:^|[:;] ?|\n)(\\d) [а-яё]"_qs);
        // The code pattern takes a single digit followed by a space and a lowercase Cyrillic
        // letter, at the text's start, after ":" or ";", or after a newline. A help line "0 успех;
        // 2 ошибка" yields 0 and 2.
        const QString exitStatus = Section(page, u"EXIT STATUS"_qs);
        for (auto it = code.globalMatch(helpText); it.hasNext();) {
            const QString number = it.next().captured(1);
            // In the page the digit must open an indented line and be followed by whitespace.
            EXPECT_TRUE(exitStatus.contains(QRegularExpression(u"\n +"_qs + number + u"\\s"_qs)))
                << "exit code " << number.toStdString() << " is not in the page";
        }
    }
}

TEST_F(Install, CompletionsLoadIntoBashAndComplete)
{
    // The framework is sourced first in the script below; without it the test is skipped.
    const QString framework = u"/usr/share/bash-completion/bash_completion"_qs;
    if (!QFileInfo(framework).isFile())
        GTEST_SKIP() << "bash-completion is not installed";
    struct TCase
    {
        QString Program;
        QString Word;
        QStringList Expected;
    };
    // Expected lists are in sorted order because the script pipes the replies through sort.
    const TCase cases[] = {
        {u"EasySetup"_qs, u"--d"_qs, {u"--dry-run"_qs}},
        {u"EasySetup"_qs,
         u"--"_qs,
         {u"--dry-run"_qs, u"--help"_qs, u"--json"_qs, u"--log"_qs, u"--unattended"_qs,
          u"--verify"_qs}},
        {u"vv-browse"_qs, u"--p"_qs, {u"--password-stdin"_qs}},
        {u"vv-inspect"_qs, u"c"_qs, {u"container"_qs}},
        {u"vv-make-update-package"_qs, u"--h"_qs, {u"--help"_qs}},
    };
    // The arguments are $1 framework, $2 completion file, $3 program and $4 word; exit codes 10,
    // 11 and 12 tell which setup step failed. The function name is cut from the "-F name" part of
    // complete -p, and COMP_* place the cursor at the end of "program word". The function gets the
    // command, current word and previous word.
    const QString script = uR"(
source "$1" || exit 10
source "$2" || exit 11
compspec=$(complete -p "$3") || exit 12
function=${compspec#*-F }; function=${function%% *}
COMP_WORDS=("$3" "$4"); COMP_CWORD=1; COMP_LINE="$3 $4"; COMP_POINT=${#COMP_LINE}
"$function" "$3" "$4" "$3"
printf '%s\n' "${COMPREPLY[@]}" | sort
)"_qs;
    for (const TCase &c : cases) {
        SCOPED_TRACE((c.Program + u' ' + c.Word).toStdString());
        // The "bash" after the script fills $0, so the arguments that follow start at $1.
        const TProcessResult r = RunCommand(
            {u"bash"_qs, u"-c"_qs, script, u"bash"_qs, framework,
             Path(u"share/bash-completion/completions/"_qs + c.Program), c.Program, c.Word});
        ASSERT_EQ(r.ExitCode, 0) << r.Describe().toStdString();
        EXPECT_EQ(r.OutLines(), c.Expected) << r.Describe().toStdString();
    }
}
