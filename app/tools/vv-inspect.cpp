// vv-inspect: looks into the client's normative bases for support staff.
//
//   vv-inspect report                          the client's base report
//   vv-inspect container FILE                  the container's header and its records
//   vv-inspect container FILE NAME [-o OUT]    the bytes of one record
//
// Errors go to standard error with their causes; the exit code is then 1, or 3 when no
// client is installed (as for EasySetup).

#include "Common.Exceptions.h"
#include "Common.Streams.h"
#include "Common.VVSimpleDBase64.h"
#include "SysInfo.Core.Velta6.h"
#include "ToolOutput.h"
#include "UpdateTexts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

namespace {

using namespace ToolOutput;

const char Usage[] =
    "Использование:\n"
    "  vv-inspect report                 список баз установленного клиента\n"
    "  vv-inspect container ФАЙЛ         заголовок контейнера и его записи:\n"
    "                                    номер, имя, смещение, размер, размер рабочих данных\n"
    "  vv-inspect container ФАЙЛ ИМЯ [-o ВЫХОД]\n"
    "                                    байты записи ИМЯ в файл ВЫХОД или в стандартный\n"
    "                                    вывод (на терминал только с -o -)\n";

constexpr int ExitFailed = 1;
constexpr int ExitNoClient = 3; // the code EasySetup ends with when no client is installed

QX_DECLARE_EXCEPTION(EUsageError, Exception)

struct TOptions
{
    QStringList Positional;
    QString Output; // "-" for standard output even on a terminal
    bool Help = false;
};

TOptions ParseOptions(const QStringList &arguments)
{
    TOptions options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == u"--help" || arg == u"-h") {
            options.Help = true;
        } else if (arg == u"-o" || arg == u"--output") {
            if (i + 1 >= arguments.size())
                throw EUsageError(QStringLiteral("После ") + arg + QStringLiteral(" нужен файл."));
            options.Output = arguments[++i];
        } else {
            options.Positional << arg;
        }
    }
    if (options.Help)
        return options;
    const QStringList &p = options.Positional;
    const bool report = p.size() == 1 && p[0] == u"report";
    const bool container = (p.size() == 2 || p.size() == 3) && p[0] == u"container";
    if (!report && !container)
        throw EUsageError(QStringLiteral("неверные аргументы"));
    if (!options.Output.isEmpty() && p.size() != 3)
        throw EUsageError(QStringLiteral("-o действует только при выводе записи."));
    return options;
}

QString Line(const QStringList &columns)
{
    return columns.join(u'\t') + u'\n';
}

// A container is read by seeking in it: a pipe, a device or a folder is refused before
// anything opens it (opening a pipe without a writer would wait for ever).
void CheckRegularFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw Exception(u'"' + Printable(path) + QStringLiteral("\" не является обычным файлом."));
}

void ListContainer(const QString &path)
{
    CheckRegularFile(path);
    TVVSimpleDBaseReader64 db(path);
    const auto &h = db.Header();
    QString text = Line({QStringLiteral("version"), QString::number(h.Version)})
        + Line({QStringLiteral("records"), QString::number(h.DataCount)})
        + Line({QStringLiteral("sorted"), QString::number(h.Sorted ? 1 : 0)})
        + Line({QStringLiteral("table"), QString::number(h.InfoBlockOffset)});
    for (int64_t i = 0; i < int64_t(db.RecordCount()); ++i)
        text +=
            Line({QString::number(i), Printable(db.GetItemName(i)),
                  QString::number(db.GetItemDataOffset(i)), QString::number(db.GetItemDataSize(i)),
                  QString::number(db.GetItemWorkDataSize(i))});
    Print(stdout, text);
}

void DumpRecord(const QString &path, const QString &name, const QString &output)
{
    // Raw bytes can leave a terminal in any state; they go there only when asked for.
    if (output.isEmpty() && ::isatty(STDOUT_FILENO))
        throw Exception(QStringLiteral(
            "Байты записи не выводятся на терминал: укажите -o ФАЙЛ, перенаправьте вывод "
            "или укажите -o -, чтобы вывести их на терминал."));
    CheckRegularFile(path);
    TBytesStream data;
    if (!TVVSimpleDBaseReader64::FastGetItemData(path, name, data))
        throw EVVSimpleDBase64(
            QStringLiteral("Запись с наименованием \"%1\" в базе отсутствует.\r\n\"%2\"")
                .arg(Printable(name), Printable(path)));
    if (output.isEmpty() || output == u"-") {
        Write(stdout, data.Bytes());
        return;
    }
    TFileStream file(output, fmCreate);
    file.WriteBuffer(data.Bytes().constData(), data.Size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TOptions options;
    try {
        options = ParseOptions(QCoreApplication::arguments());
    } catch (const EUsageError &e) {
        Print(stderr,
              QStringLiteral("vv-inspect: ") + e.Message() + QStringLiteral("\n\n")
                  + QString::fromUtf8(Usage));
        return ExitFailed;
    }
    if (options.Help) {
        Print(stdout, QString::fromUtf8(Usage));
        return 0;
    }
    const QStringList &args = options.Positional;
    try {
        if (args[0] == u"report") {
            if (!TVelta6Information::Class().IsApplicationInstalled()) {
                Print(stderr, QStringLiteral("vv-inspect: ") + NoClientText + u'\n');
                return ExitNoClient;
            }
            Print(stdout, TVelta6Information::Class().GetModulesState() + QStringLiteral("\n"));
        } else if (args.size() == 2) {
            ListContainer(args[1]);
        } else {
            DumpRecord(args[1], args[2], options.Output);
        }
    } catch (...) {
        Print(stderr, QStringLiteral("vv-inspect: ") + ErrorText(std::current_exception()));
        return ExitFailed;
    }
    return 0;
}
