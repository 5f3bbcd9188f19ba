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
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

namespace {

using namespace ToolOutput;

// Printed to stdout for --help, and to stderr after a usage error, below the error message.
const char Usage[] =
    "Использование: vv-browse [--depth N] [--timeout СЕКУНДЫ] [--cacert ФАЙЛ] [--insecure]\n"
    "                 [--user ИМЯ] [--password-stdin] АДРЕС\n"
    "\n"
    "Печатает дерево хранилища WebDAV по адресу АДРЕС (http:// или https://):\n"
    "вид, время изменения (UTC), размер и путь каждого элемента, через табуляцию.\n"
    "\n"
    "  --depth N             не глубже N уровней (по умолчанию 100; обход, остановленный\n"
    "                        на этой глубине, отмечается в стандартном выводе ошибок)\n"
    "  --timeout СЕКУНДЫ     сколько ждать подключения и ответа, переставшего поступать\n"
    "                        (по умолчанию 30)\n"
    "  --cacert ФАЙЛ         сертификаты удостоверяющих центров сервера вместо системных\n"
    "  --insecure            не проверять сертификат сервера\n"
    "  --user ИМЯ            имя пользователя на сервере\n"
    "  --password-stdin      пароль читается из первой строки стандартного ввода\n"
    "\n"
    "Коды завершения: 0 - дерево выведено целиком, 1 - ничего не выведено,\n"
    "2 - выведена часть дерева (о каждой непрочитанной папке сказано в стандартном\n"
    "выводе ошибок).\n";

constexpr int DefaultDepth = 100;
constexpr int DefaultTimeout = 30;

// A usage error also ends with 1 in main, so 1 means either nothing was listed or the arguments
// were refused.
constexpr int ExitComplete = 0;
constexpr int ExitNothingListed = 1;
constexpr int ExitPartial = 2;

QX_DECLARE_EXCEPTION(EUsageError, Exception)

struct TOptions
{
    int Depth = DefaultDepth;
    // Set only by --depth. Only a defaulted depth makes the walk report where it stopped and end
    // with exit code 2; an explicit limit counts as a complete listing.
    bool DepthGiven = false;
    int Timeout = DefaultTimeout;
    QString CaFile;
    bool Insecure = false;
    QString User;
    bool PasswordStdin = false;
    QString Address;
    bool Help = false;
};

// Refuses text that toInt cannot read, including numbers too big for an int, and anything below 1.
// For example, "0" and "-3" throw the given message, and "abc" fails with ok false.
int PositiveNumber(const QString &text, const QString &refusal)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < 1)
        throw EUsageError(refusal);
    return n;
}

TOptions ParseOptions(const QStringList &arguments)
{
    TOptions options;
    // arguments[0] is the program itself. The value lambda takes the next argument by moving i
    // forward, so an option with a value as the last argument throws.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= arguments.size())
                throw EUsageError(QStringLiteral("После ") + arg
                                  + QStringLiteral(" нужно значение."));
            return arguments[++i];
        };
        if (arg == u"--help" || arg == u"-h") {
            // Parsing goes on after --help, so a later unknown option is still refused; the
            // address checks below are skipped.
            options.Help = true;
        } else if (arg == u"--depth") {
            options.Depth = PositiveNumber(
                value(), QStringLiteral("Глубина должна быть целым числом не меньше 1."));
            options.DepthGiven = true;
        } else if (arg == u"--timeout") {
            options.Timeout = PositiveNumber(
                value(),
                QStringLiteral("Время ожидания должно быть целым числом секунд не меньше 1."));
        } else if (arg == u"--cacert") {
            options.CaFile = value();
        } else if (arg == u"--insecure") {
            options.Insecure = true;
        } else if (arg == u"--user") {
            options.User = value();
        } else if (arg == u"--password-stdin") {
            options.PasswordStdin = true;
        } else if (arg.startsWith(u'-')) {
            throw EUsageError(QStringLiteral("Неизвестный параметр «") + Printable(arg)
                              + QStringLiteral("»."));
        } else if (!options.Address.isEmpty()) {
            throw EUsageError(QStringLiteral("Лишний аргумент «") + Printable(arg)
                              + QStringLiteral("»."));
        } else {
            options.Address = arg;
        }
    }
    if (options.Help)
        return options;
    if (options.Address.isEmpty())
        throw EUsageError(QStringLiteral("Не указан адрес."));
    // Only a server's address: another scheme, or none, or no host is refused here
    // rather than read as something else further down.
    const QUrl url(options.Address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        throw EUsageError(QStringLiteral("Адрес должен начинаться с http:// или https:// и "
                                         "называть сервер."));
    if (options.PasswordStdin && options.User.isEmpty())
        throw EUsageError(QStringLiteral("--password-stdin действует только вместе с --user."));
    // The certificate file must exist and be a regular file; a folder is refused here rather than
    // failing later in the transfer.
    if (!options.CaFile.isEmpty() && !QFileInfo(options.CaFile).isFile())
        throw EUsageError(QStringLiteral("Нет файла сертификатов «") + Printable(options.CaFile)
                          + QStringLiteral("»."));
    return options;
}

QString ReadLine()
{
    std::string line;
    std::getline(std::cin, line);
    // A trailing "\r" from a CRLF line end is dropped, so it never becomes part of a user name or
    // password. At end of input the line is empty.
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
    // tcgetattr fails when stdin is not a terminal, for example a pipe. Then echo is left alone
    // and no extra line break is printed.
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
        // The Enter that ended the password was not echoed, so the line is ended here to keep the
        // next output off the prompt line.
        Print(stderr, QStringLiteral("\n"));
    }
    return line;
}

// What failed, with the error on the same line and its causes indented below it; every
// message made printable, so a server's text cannot forge a line of its own.
QString Failure(const QString &what, std::exception_ptr error)
{
    // For example, what "docs/" with the chain "A\nB" gives "vv-browse: docs/: A\n  B\n". An empty
    // what leaves out the path and its colon.
    QString text = QStringLiteral("vv-browse: ");
    if (!what.isEmpty())
        text += Printable(what) + QStringLiteral(": ");
    const QStringList lines = ErrorText(error).split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < lines.size(); ++i)
        text += (i == 0 ? QString() : QStringLiteral("  ")) + Printable(lines[i]) + u'\n';
    return text;
}

class TBrowser
{
public:
    TBrowser(TWebDAVConnection &connection, const TOptions &options)
        : FConnection(connection), FOptions(options)
    { }

    // Walks the tree from the address; answers the exit code.
    int Run(TVeltaStorage &storage)
    {
        // A reference dynamic_cast throws std::bad_cast if the factory made another storage class;
        // main's catch-all reports that and ends with 1.
        auto &webdav = dynamic_cast<TWebDAVReadOnlyVeltaStorage &>(storage);
        // The root is marked visited first, so a listing that points back at the address is not
        // walked again.
        FVisited.insert(TWebDAVReadOnlyVeltaStorage::ResourceKey(FConnection.Address()));
        TVeltaStorageEntries rootItems;
        try {
            rootItems = List(webdav.GetRoot());
        } catch (...) {
            Report(FConnection.Address(), std::current_exception());
            // A root that cannot be listed gives no output lines at all, hence exit code 1 rather
            // than 2.
            return ExitNothingListed;
        }
        Walk(std::move(rootItems));
        return FPartial ? ExitPartial : ExitComplete;
    }

private:
    // One folder being walked: its items and how far the walk has come.
    struct TFrame
    {
        TVeltaStorageEntries Items;
        qsizetype Next = 0;
        QString Path;
        int Level = 1;
    };

    // Depth first, in the server's order, without recursion: a server's tree of any
    // depth costs one frame per level, never the stack.
    void Walk(TVeltaStorageEntries rootItems)
    {
        std::vector<TFrame> frames;
        // The root's items sit at level 1 with an empty path, so their paths are printed as bare
        // names.
        frames.push_back({std::move(rootItems), 0, QString(), 1});
        while (!frames.empty()) {
            TFrame &frame = frames.back();
            if (frame.Next >= frame.Items.size()) {
                frames.pop_back();
                continue;
            }
            // Next moves on before any descent, so when the child frame is popped the walk resumes
            // with the following sibling.
            const TInterfacePtr<IVeltaStorageEntry> item = frame.Items.at(frame.Next++);
            // Path and level are copied out because the push_back at the end of this step may
            // reallocate the vector and leave the frame reference dangling.
            const QString path = frame.Path;
            const int level = frame.Level;
            const TInterfacePtr<IVeltaStorageFolder> subfolder =
                Supports<IVeltaStorageFolder>(item);
            const QString itemPath = PrintItem(item, path);
            if (!subfolder)
                continue;
            // With --depth 2, a folder at level 1 is opened and its children print at level 2; a
            // folder there is printed but not opened. So N is the number of printed levels.
            if (level >= FOptions.Depth) {
                // The stop is told, and makes the run partial, only once and only under the
                // default depth.
                if (!FOptions.DepthGiven && !FDepthTold) {
                    FDepthTold = true;
                    FPartial = true;
                    Print(stderr,
                          QStringLiteral("vv-browse: обход остановлен на глубине %1 "
                                         "(папка «%2»); укажите --depth, чтобы "
                                         "пройти глубже.\n")
                              .arg(QString::number(FOptions.Depth), itemPath));
                }
                continue;
            }
            // A server may list a folder inside itself or below; each is walked once.
            const auto *entry = dynamic_cast<const VvWebDAV::TEntry *>(item.get());
            const QString key =
                entry ? TWebDAVReadOnlyVeltaStorage::ResourceKey(entry->Url()) : itemPath;
            // A repeated folder is still printed, but its contents are listed only the first time.
            if (FVisited.contains(key))
                continue;
            FVisited.insert(key);
            TVeltaStorageEntries items;
            try {
                items = List(subfolder);
            } catch (...) {
                // A folder that cannot be listed is reported, and the walk goes on with its
                // siblings; the exit code becomes 2.
                Report(itemPath, std::current_exception());
                FPartial = true;
                continue;
            }
            frames.push_back({std::move(items), 0, itemPath, level + 1});
        }
    }

    // Prints the item's line; answers its path as printed.
    QString PrintItem(const TInterfacePtr<IVeltaStorageEntry> &item, const QString &path)
    {
        const auto *entry = dynamic_cast<const VvWebDAV::TEntry *>(item.get());
        const bool folder = bool(Supports<IVeltaStorageFolder>(item));
        const TInterfacePtr<IVeltaStorageDocument> document = Supports<IVeltaStorageDocument>(item);
        // Folder wins over document; an item that is neither is printed as "external".
        QString kind = QStringLiteral("external");
        if (folder)
            kind = QStringLiteral("folder");
        else if (document)
            kind = QStringLiteral("document ") + DocTypeToStr(document->GetProperties().DocType);
        const QDateTime changed = item->GetDateChange();
        // A missing or invalid modification time is printed as "-".
        const QString time =
            changed.isValid() ? changed.toUTC().toString(Qt::ISODate) : QStringLiteral("-");
        // A size is shown only for WebDAV entries that carry a content size; everything else
        // prints "-".
        const QString size = entry && entry->ContentSize().HasValue()
            ? QString::number(entry->ContentSize().ValueOrDefault())
            : QStringLiteral("-");
        // The server's name is escaped so it stays on one line, and folders get a trailing "/".
        // For example, path "a/" with folder "b" gives "a/b/".
        const QString itemPath =
            path + Printable(item->GetDescription()) + (folder ? QStringLiteral("/") : QString());
        Print(stdout, kind + u'\t' + time + u'\t' + size + u'\t' + itemPath + u'\n');
        return itemPath;
    }

    void Report(const QString &path, std::exception_ptr error)
    {
        Print(stderr, Failure(path, error));
    }

    // A server that wants a password and got none asks for one on a terminal, once; a
    // password it refuses is told as such.
    TVeltaStorageEntries List(const TInterfacePtr<IVeltaStorageFolder> &folder)
    {
        try {
            return folder->LoadChildItems();
        } catch (const EHttpStatusException &e) {
            // Only 401 gets special handling; any other status goes to the caller, which reports
            // the folder.
            if (e.StatusCode() != 401)
                throw;
            // Credentials were already sent, from --user or an earlier prompt, and the server
            // still refused them.
            if (!FConnection.Login().isEmpty())
                throw ExceptionEx(RefusedText);
            // Only one interactive prompt per run, and only on a terminal; otherwise the message
            // points to the options.
            if (FAsked || !::isatty(STDIN_FILENO)) {
                throw ExceptionEx(
                    QStringLiteral("Сервер требует имя пользователя и пароль: укажите --user и "
                                   "--password-stdin."));
            }
        }
        // Reached only when the catch above did not throw. The flag is set before asking, so a
        // later 401 cannot prompt again.
        FAsked = true;
        Print(stderr, QStringLiteral("Имя пользователя: "));
        const QString user = ReadLine();
        const QString password = ReadSecretLine(QStringLiteral("Пароль: "));
        // The new credentials go to the shared connection, so the listing of every later folder
        // uses them too.
        FConnection.Connect(user, password);
        try {
            return folder->LoadChildItems();
        } catch (const EHttpStatusException &e) {
            // A 401 after fresh credentials means they were refused.
            if (e.StatusCode() == 401)
                throw ExceptionEx(RefusedText);
            throw;
        }
    }

    const QString RefusedText =
        QStringLiteral("Сервер отказал во входе: имя пользователя или пароль не приняты.");

    // Both are references: the browser must not outlive main's connection and options, which is
    // why main only ever uses it as a temporary.
    TWebDAVConnection &FConnection;
    const TOptions &FOptions;
    QSet<QString> FVisited;
    bool FPartial = false;
    bool FDepthTold = false;
    bool FAsked = false;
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

    TTransferSettings transfer;
    // One value serves as both the connect timeout and the stall timeout.
    transfer.ConnectTimeout = options.Timeout;
    transfer.StallTimeout = options.Timeout;
    transfer.CaFile = options.CaFile;
    transfer.Insecure = options.Insecure;
    // Applied before any connection or storage is made.
    SetTransferSettings(transfer);

    try {
        RegisterConnectionClasses();
        // Run casts the storage to TWebDAVReadOnlyVeltaStorage, and that class is registered here,
        // before the factory is asked for storage.
        TWebDAVReadOnlyVeltaStorage::StaticClass().RegisterSelf();

        TWebDAVConnection connection;
        connection.SetAddress(options.Address);
        connection.SetCaption(options.Address);
        if (!options.User.isEmpty())
            connection.Connect(options.User, options.PasswordStdin ? ReadLine() : QString());

        const TFlexibleOwner<TVeltaStorage> storage =
            TVeltaStorageFactory::CreateStorage(&connection);
        return TBrowser(connection, options).Run(*storage);
    } catch (...) {
        // Any failure outside the walk, including set-up, the storage cast or a rethrow from List,
        // ends with exit code 1.
        Print(stderr, Failure(QString(), std::current_exception()));
        return ExitNothingListed;
    }
}
