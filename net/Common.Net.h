#pragma once

// URIs: a lenient splitter of a URI text into its parts by the position of a few
// delimiters (it is not a validator), the builder of the text from the parts, and the
// percent-encoding routines.

#include "Common.Exceptions.h"
#include "Common.SysUtils.h"

#include <QString>

#include <map>

// A URI the HTTP layer cannot serve. TUri itself never raises it.
QX_DECLARE_EXCEPTION(EInvalidUriException, Exception)

class TUri
{
public:
    using TParams = std::map<QString, QString>;

    TUri() = default;
    explicit TUri(const QString &uri);

    // Replaces every part by the parts of uri. Raises EConvertError for a port that is
    // not a number and EListError for a query parameter name given twice; the parts
    // found before the failure keep their new values.
    void Parse(const QString &uri);
    QString Build() const;
    QString ToString() const { return Build(); }

    // The value of the first parameter whose name matches (exactly when caseSensitive,
    // else ignoring the letter case of A to Z); empty when none does.
    QString ParamByName(const QString &paramName, bool caseSensitive) const;
    int PortOrDefault(int defaultPort) const { return FPort != 0 ? FPort : defaultPort; }
    QString ProtocolOrDefault(const QString &defaultProtocol) const
    {
        return FProtocol.isEmpty() ? defaultProtocol : FProtocol;
    }

    const QString &SourceUri() const { return FSourceUri; }
    const QString &Protocol() const { return FProtocol; }
    void SetProtocol(const QString &value) { FProtocol = value; }
    const QString &Host() const { return FHost; }
    void SetHost(const QString &value) { FHost = value; }
    int Port() const { return FPort; }
    void SetPort(int value) { FPort = value; }
    const QString &Path() const { return FPath; }
    void SetPath(const QString &value) { FPath = value; }
    const QString &UserName() const { return FUserName; }
    void SetUserName(const QString &value) { FUserName = value; }
    const QString &Password() const { return FPassword; }
    void SetPassword(const QString &value) { FPassword = value; }
    // The path followed by the query of the parsed text (not of the current map).
    QString PathAndQuery() const;
    TParams &Params() { return FParams; }
    const TParams &Params() const { return FParams; }

    IObjectDestroyerPtr AutoDestroy() { return ::AutoDestroy(this); }

private:
    QString FProtocol;
    QString FHost;
    int FPort = 0;
    QString FSourceUri;
    QString FPath;
    QString FUserName;
    QString FPassword;
    TParams FParams;
};

// Letters and digits stay, every other character becomes "%XX" per UTF-8 byte.
QString UriEncode(const QString &text);
// "%XX" gives one byte, other characters their UTF-8 bytes; the bytes are then read as
// UTF-8 with invalid sequences replaced. Raises EConvertError for a "%" without
// hexadecimal digits after it.
QString UriDecode(const QString &text);
// The text after the last "/" or "\", the whole text when it holds neither.
QString ExtractUriFileName(const QString &path);
