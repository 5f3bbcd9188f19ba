// vv-inspect: looks into the client's normative bases for support staff.
//
//   vv-inspect report                  the client's base report
//   vv-inspect container FILE          the container's header and its records
//   vv-inspect container FILE NAME     the bytes of one record, to standard output
//
// Errors go to standard error with their causes; the exit code is then 1.

#include "Common.Exceptions.h"
#include "Common.Streams.h"
#include "Common.VVSimpleDBase64.h"
#include "SysInfo.Core.Velta6.h"
#include "ToolOutput.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

using namespace ToolOutput;

const char Usage[] =
    "Использование:\n"
    "  vv-inspect report                 список баз установленного клиента\n"
    "  vv-inspect container ФАЙЛ         заголовок контейнера и его записи:\n"
    "                                    номер, имя, смещение, размер, размер рабочих данных\n"
    "  vv-inspect container ФАЙЛ ИМЯ     байты записи ИМЯ в стандартный вывод\n";

void ListContainer(const QString &path)
{
    TVVSimpleDBaseReader64 db(path);
    const auto &h = db.Header();
    QString text = QStringLiteral("version\t%1\nrecords\t%2\nsorted\t%3\ntable\t%4\n")
                       .arg(h.Version)
                       .arg(h.DataCount)
                       .arg(h.Sorted ? 1 : 0)
                       .arg(h.InfoBlockOffset);
    for (int64_t i = 0; i < int64_t(db.RecordCount()); ++i)
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                    .arg(i)
                    .arg(Printable(db.GetItemName(i)))
                    .arg(db.GetItemDataOffset(i))
                    .arg(db.GetItemDataSize(i))
                    .arg(db.GetItemWorkDataSize(i));
    Print(stdout, text);
}

void DumpRecord(const QString &path, const QString &name)
{
    TBytesStream data;
    if (!TVVSimpleDBaseReader64::FastGetItemData(path, name, data))
        throw EVVSimpleDBase64(
            QStringLiteral("Запись с наименованием \"%1\" в базе отсутствует.\r\n\"%2\"")
                .arg(name, path));
    Write(stdout, data.Bytes());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.value(0) == QLatin1String("--help") || args.value(0) == QLatin1String("-h")) {
        Print(stdout, QString::fromUtf8(Usage));
        return 0;
    }
    const bool report = args.size() == 1 && args[0] == QLatin1String("report");
    const bool container =
        (args.size() == 2 || args.size() == 3) && args[0] == QLatin1String("container");
    if (!report && !container) {
        Print(stderr,
              QStringLiteral("vv-inspect: неверные аргументы\n\n") + QString::fromUtf8(Usage));
        return 1;
    }
    try {
        if (report)
            Print(stdout, TVelta6Information::Class().GetModulesState() + QStringLiteral("\n"));
        else if (args.size() == 2)
            ListContainer(args[1]);
        else
            DumpRecord(args[1], args[2]);
    } catch (...) {
        Print(stderr, QStringLiteral("vv-inspect: ") + ErrorText(std::current_exception()));
        return 1;
    }
    return 0;
}
