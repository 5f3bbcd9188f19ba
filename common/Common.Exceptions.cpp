/*
 * Implements the exception hierarchy. Exception keeps its message both as a QString and as a UTF-8
 * copy, so what() can return a char pointer; every message change updates both. ExceptionEx
 * captures the std::exception in flight when it is built and walks that chain of causes for
 * BaseException, GetExceptionsChain and GetMessageList. The free functions format errno text,
 * build assertion messages and throw EOSError or EAssertionFailed.
 */
#include "Common.Exceptions.h"

#include "Common.StringList.h"

#include <cerrno>
#include <cstring>

Exception::Exception(const QString &message) : FMessage(message), FWhat(message.toUtf8()) { }

Exception::~Exception() = default;

// Both fields change together, so what() always matches Message(). The old what() pointer is
// invalid after this call.
void Exception::SetMessage(const QString &message)
{
    FMessage = message;
    FWhat = message.toUtf8();
}

QString Exception::ClassNameAndMessage() const
{
    // For class "EOSError" and message "x", the result is "[EOSError]x", with no space after the
    // bracket.
    return QStringLiteral("[%1]%2").arg(ClassName(), FMessage);
}

void Exception::IncludeOperationNameAsFirst(const QString &opName)
{
    // Goes through SetMessage so the UTF-8 copy follows. "Open" with "not found" becomes "Open:
    // not found".
    SetMessage(QStringLiteral("%1: %2").arg(opName, FMessage));
}

const char *Exception::what() const noexcept
{
    return FWhat.constData();
}

ExceptionEx::ExceptionEx(const QString &message) : Exception(message)
{
    // Only exceptions are taken over as causes; anything else thrown is ignored.
    std::exception_ptr current = std::current_exception();
    if (current) {
        try {
            // The rethrow only tests the in-flight object's type. A non-std::exception lands in
            // the empty handler, and the inner exception stays null.
            std::rethrow_exception(current);
        } catch (const std::exception &) {
            FInnerException = current;
        } catch (...) {
        }
    }
}

const std::exception *ExceptionEx::InnerExceptionObject() const
{
    if (!FInnerException)
        return nullptr;
    try {
        // Rethrowing is the only way to reach the stored object; the handler returns its address.
        std::rethrow_exception(FInnerException);
    } catch (const std::exception &e) {
        // The object is kept alive by FInnerException, so the address stays valid.
        return &e;
    } catch (...) {
    }
    return nullptr;
}

const std::exception *ExceptionEx::BaseException() const
{
    const std::exception *current = this;
    // Stops at the first link that is not an ExceptionEx or has no inner exception. With A
    // (ExceptionEx) holding B (ExceptionEx) holding a std::runtime_error R, the result is R.
    for (;;) {
        auto ex = dynamic_cast<const ExceptionEx *>(current);
        if (!ex)
            return current;
        const std::exception *inner = ex->InnerExceptionObject();
        if (!inner)
            return current;
        current = inner;
    }
}

void ExceptionEx::GetExceptionsChain(TStringList &dest) const
{
    const std::exception *current = this;
    while (current) {
        // Each entry is tagged with the exception's address as a void pointer; const_cast is
        // needed because the variant holds a non-const pointer.
        dest.AddObject(ExceptionMessage(*current),
                       QVariant::fromValue(const_cast<void *>(static_cast<const void *>(current))));
        auto ex = dynamic_cast<const ExceptionEx *>(current);
        current = ex ? ex->InnerExceptionObject() : nullptr;
    }
}

QString ExceptionEx::GetMessageList() const
{
    TStringList chain;
    GetExceptionsChain(chain);
    QString result;
    // Each message is followed by CR LF, so a two-link chain gives "outer\r\ninner\r\n".
    for (int i = 0; i < chain.Count(); ++i)
        result += chain[i] + QStringLiteral("\r\n");
    return result;
}

QString ExceptionMessage(const std::exception &e)
{
    // Our exceptions return their QString directly, without a round trip through what().
    if (auto ours = dynamic_cast<const Exception *>(&e))
        return ours->Message();
    return QString::fromUtf8(e.what());
}

QString ExceptionClassName(const std::exception &e)
{
    if (auto ours = dynamic_cast<const Exception *>(&e))
        return ours->ClassName();
    return QStringLiteral("std::exception");
}

QString SysErrorMessage(int errorCode)
{
    char buffer[512];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char *text = strerror_r(errorCode, buffer, sizeof buffer);
    // The null guard covers a null return from strerror_r.
    return QString::fromLocal8Bit(text ? text : "");
}

// Reads errno at construction, so it must be built before any other call can change errno.
EOSError::EOSError() : EOSError(errno) { }

// For code 2 the message starts "System Error.  Code: 2." and a CR LF, followed by the system
// text.
EOSError::EOSError(int errorCode)
    : Exception(QStringLiteral("System Error.  Code: %1.\r\n%2")
                    .arg(QString::number(errorCode), SysErrorMessage(errorCode))),
      FErrorCode(errorCode)
{
}

EOSError::EOSError(int errorCode, const QString &message) : Exception(message), FErrorCode(errorCode)
{
}

EAssertionFailed::EAssertionFailed(const QString &message, const QString &unitPath, int line)
    // One formatting pass: a "%1" inside the message must stay as it is.
    : Exception(QStringLiteral("%1 (%2, line %3)")
                        .arg(message.isEmpty() ? QStringLiteral("Assertion failure") : message,
                             unitPath, QString::number(line)))
{
}

// The message argument is built by the caller even when the condition holds.
void Assert(bool condition, const QString &message, const QString &unitPath, int line)
{
    if (!condition)
        AssertionFailure(message, unitPath, line);
}

void AssertionFailure(const QString &message, const QString &unitPath, int line)
{
    throw EAssertionFailed(message, unitPath, line);
}

bool CheckOSResult(bool success)
{
    if (!success)
        RaiseLastOSError();
    // Only true can be returned here, since false has already thrown.
    return success;
}

void RaiseLastOSError()
{
    RaiseLastOSError(errno);
}

void RaiseLastOSError(int errorCode)
{
    throw EOSError(errorCode);
}
