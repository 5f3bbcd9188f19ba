// vv-browse: prints the tree of a WebDAV document storage, one line per entry, depth
// first, in the server's order within a folder:
//
//   kind <TAB> modification time (ISO 8601, UTC) <TAB> size or "-" <TAB> path
//
// The kind is "folder", "document <kind name>" or "external"; the path lies below the
// address, decoded, with "/" after folders. It reaches the server only through the
// document storage classes, as the client would.

#include "Common.Exceptions.h"
#include "ToolOutput.h"
#include "Vv.Doc.Properties.h"
#include "Vv_Storage.Registration.h"
#include "Vv_VeltaStorage.WebDAV.h"

#include "Common.Net.WinInet.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

using namespace ToolOutput;

const char Usage[] =
    "Использование: vv-browse [--depth N] [--user ИМЯ] [--password-stdin] АДРЕС\n"
    "\n"
    "Печатает дерево хранилища WebDAV по адресу АДРЕС (http:// или https://):\n"
    "вид, время изменения (UTC), размер и путь каждого элемента, через табуляцию.\n"
    "\n"
    "  --depth N         не глубже N уровней (по умолчанию всё дерево)\n"
    "  --user ИМЯ        имя пользователя на сервере\n"
    "  --password-stdin  пароль читается из первой строки стандартного ввода\n";

QX_DECLARE_EXCEPTION(EUsageError, Exception)

struct TOptions
{
    int Depth = -1; // no limit
    QString User;
    bool PasswordStdin = false;
    QString Address;
    bool Help = false;
};

TOptions ParseOptions(const QStringList &arguments)
{
    TOptions options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= arguments.size())
                throw EUsageError(QStringLiteral("После %1 нужно значение.").arg(arg));
            return arguments[++i];
        };
        if (arg == u"--help" || arg == u"-h") {
            options.Help = true;
        } else if (arg == u"--depth") {
            bool ok = false;
            options.Depth = value().toInt(&ok);
            if (!ok || options.Depth < 1)
                throw EUsageError(QStringLiteral("Глубина должна быть целым числом не меньше 1."));
        } else if (arg == u"--user") {
            options.User = value();
        } else if (arg == u"--password-stdin") {
            options.PasswordStdin = true;
        } else if (arg.startsWith(u'-')) {
            throw EUsageError(QStringLiteral("Неизвестный параметр «%1».").arg(arg));
        } else if (!options.Address.isEmpty()) {
            throw EUsageError(QStringLiteral("Лишний аргумент «%1».").arg(arg));
        } else {
            options.Address = arg;
        }
    }
    if (options.Help)
        return options;
    if (options.Address.isEmpty())
        throw EUsageError(QStringLiteral("Не указан адрес."));
    if (!options.Address.startsWith(u"http://", Qt::CaseInsensitive)
        && !options.Address.startsWith(u"https://", Qt::CaseInsensitive))
        throw EUsageError(QStringLiteral("Адрес должен начинаться с http:// или https://."));
    if (options.PasswordStdin && options.User.isEmpty())
        throw EUsageError(QStringLiteral("--password-stdin действует только вместе с --user."));
    return options;
}

QString ReadLine()
{
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// Asks for a password on the terminal without showing what is typed. Echo goes off
// before the prompt appears, so nothing typed after it is shown, and nothing typed
// ahead is thrown away.
QString ReadSecretLine(const QString &prompt)
{
    termios saved;
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    Print(stderr, prompt);
    const QString line = ReadLine();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        Print(stderr, QStringLiteral("\n"));
    }
    return line;
}

class TBrowser
{
public:
    TBrowser(TWebDAVConnection &connection, int maxDepth)
        : FConnection(connection), FMaxDepth(maxDepth)
    { }

    void Run(TVeltaStorage &storage)
    {
        auto &webdav = dynamic_cast<TWebDAVReadOnlyVeltaStorage &>(storage);
        const TInterfacePtr<IVeltaStorageFolder> root = webdav.GetRoot();
        FVisited.insert(TWebDAVReadOnlyVeltaStorage::ResourceKey(FConnection.Address()));
        Walk(root, QString(), 1);
    }

private:
    void Walk(const TInterfacePtr<IVeltaStorageFolder> &folder, const QString &path, int level)
    {
        for (const TInterfacePtr<IVeltaStorageEntry> &item : List(folder)) {
            const auto *entry = dynamic_cast<const VvWebDAV::TEntry *>(item.get());
            const TInterfacePtr<IVeltaStorageFolder> subfolder =
                Supports<IVeltaStorageFolder>(item);
            const TInterfacePtr<IVeltaStorageDocument> document =
                Supports<IVeltaStorageDocument>(item);

            QString kind = QStringLiteral("external");
            if (subfolder)
                kind = QStringLiteral("folder");
            else if (document)
                kind =
                    QStringLiteral("document ") + DocTypeToStr(document->GetProperties().DocType);
            const QDateTime changed = item->GetDateChange();
            const QString time =
                changed.isValid() ? changed.toUTC().toString(Qt::ISODate) : QStringLiteral("-");
            const QString size = entry && entry->ContentSize().HasValue()
                ? QString::number(entry->ContentSize().ValueOrDefault())
                : QStringLiteral("-");
            const QString itemPath = path + Printable(item->GetDescription())
                + QString(subfolder ? QStringLiteral("/") : QString());
            Print(stdout, kind + u'\t' + time + u'\t' + size + u'\t' + itemPath + u'\n');

            if (!subfolder || (FMaxDepth > 0 && level >= FMaxDepth))
                continue;
            // A server may list a folder inside itself or below; each is walked once.
            const QString key =
                entry ? TWebDAVReadOnlyVeltaStorage::ResourceKey(entry->Url()) : itemPath;
            if (FVisited.contains(key))
                continue;
            FVisited.insert(key);
            Walk(subfolder, itemPath, level + 1);
        }
    }

    // A server that wants a password and got none asks for one on a terminal, once.
    TVeltaStorageEntries List(const TInterfacePtr<IVeltaStorageFolder> &folder)
    {
        try {
            return folder->LoadChildItems();
        } catch (const EHttpStatusException &e) {
            if (e.StatusCode() != 401 || !FConnection.Login().isEmpty())
                throw;
            if (!::isatty(STDIN_FILENO)) {
                throw ExceptionEx(
                    QStringLiteral("Сервер требует имя пользователя и пароль: укажите --user и "
                                   "--password-stdin."));
            }
        }
        Print(stderr, QStringLiteral("Имя пользователя: "));
        const QString user = ReadLine();
        const QString password = ReadSecretLine(QStringLiteral("Пароль: "));
        FConnection.Connect(user, password);
        return folder->LoadChildItems();
    }

    TWebDAVConnection &FConnection;
    int FMaxDepth;
    QSet<QString> FVisited;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TOptions options;
    try {
        options = ParseOptions(QCoreApplication::arguments());
    } catch (const EUsageError &e) {
        Print(stderr,
              QStringLiteral("vv-browse: ") + e.Message() + QStringLiteral("\n\n")
                  + QString::fromUtf8(Usage));
        return 1;
    }
    if (options.Help) {
        Print(stdout, QString::fromUtf8(Usage));
        return 0;
    }

    try {
        RegisterConnectionClasses();
        TWebDAVReadOnlyVeltaStorage::StaticClass().RegisterSelf();

        TWebDAVConnection connection;
        connection.SetAddress(options.Address);
        connection.SetCaption(options.Address);
        if (!options.User.isEmpty())
            connection.Connect(options.User, options.PasswordStdin ? ReadLine() : QString());

        const TFlexibleOwner<TVeltaStorage> storage =
            TVeltaStorageFactory::CreateStorage(&connection);
        TBrowser(connection, options.Depth).Run(*storage);
    } catch (...) {
        Print(stderr, ErrorText(std::current_exception()));
        return 1;
    }
    return 0;
}
