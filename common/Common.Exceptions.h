#pragma once

// The exception classes every unit of the library raises or derives from.
//
//  Exception        the standard exception: a message text, nothing else
//  ExceptionEx      an exception that keeps the exception being handled when it was
//                   created as its inner exception (its cause)
//  EOSError         a failed platform call: errno and the system's text for it
//  EAPICallError    a failed platform call reported with the platform's text
//  EAssertionFailed a broken internal assumption (a programming error)

#include <QString>
#include <QStringList>

#include <exception>

class TStringList;

class Exception : public std::exception
{
public:
    explicit Exception(const QString &message = QString());
    ~Exception() override;

    const QString &Message() const { return FMessage; }
    void SetMessage(const QString &message);

    // The name of the most derived exception class, as it would be spelled in code.
    virtual QString ClassName() const { return QStringLiteral("Exception"); }

    // "[ClassName]Message"
    QString ClassNameAndMessage() const;

    // Replaces the message by "OpName: old message".
    void IncludeOperationNameAsFirst(const QString &opName);

    const char *what() const noexcept override;

protected:
    QString FMessage;

private:
    QByteArray FWhat;
};

// Declares an exception class Name deriving from Base with the usual constructor.
#define QX_DECLARE_EXCEPTION(Name, Base)                                                           \
    class Name : public Base                                                                       \
    {                                                                                              \
    public:                                                                                        \
        using Base::Base;                                                                          \
        QString ClassName() const override { return QStringLiteral(#Name); }                       \
    };

class ExceptionEx : public Exception
{
public:
    // Takes the exception being handled at this moment (if any) as the inner exception.
    explicit ExceptionEx(const QString &message = QString());

    QString ClassName() const override { return QStringLiteral("ExceptionEx"); }

    std::exception_ptr InnerException() const { return FInnerException; }

    // The inner exception object, or null; valid while this exception lives.
    const std::exception *InnerExceptionObject() const;

    // The root cause: follows inner exceptions of ExceptionEx objects down to the last one.
    virtual const std::exception *BaseException() const;

    // One entry per exception of the chain, this one first: message tagged with the object.
    void GetExceptionsChain(TStringList &dest) const;
    // The messages of the chain, each followed by CR LF.
    QString GetMessageList() const;

private:
    std::exception_ptr FInnerException;
};

// The message of any exception object: Exception::Message(), else what() as UTF-8.
QString ExceptionMessage(const std::exception &e);
// The class name of any exception object (ClassName() for ours, "std::exception" otherwise).
QString ExceptionClassName(const std::exception &e);

class EOSError : public Exception
{
public:
    // The last error of the calling thread (errno).
    EOSError();
    explicit EOSError(int errorCode);
    EOSError(int errorCode, const QString &message);
    QString ClassName() const override { return QStringLiteral("EOSError"); }
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode = 0;
};

QX_DECLARE_EXCEPTION(EAPICallError, ExceptionEx)
QX_DECLARE_EXCEPTION(EConvertError, Exception)
QX_DECLARE_EXCEPTION(EArgumentException, Exception)
QX_DECLARE_EXCEPTION(EListError, Exception)
QX_DECLARE_EXCEPTION(EStreamError, Exception)
QX_DECLARE_EXCEPTION(EReadError, EStreamError)
QX_DECLARE_EXCEPTION(EWriteError, EStreamError)
QX_DECLARE_EXCEPTION(EFOpenError, EStreamError)
QX_DECLARE_EXCEPTION(EFCreateError, EStreamError)
QX_DECLARE_EXCEPTION(ENotImplemented, Exception)
QX_DECLARE_EXCEPTION(EAbort, Exception)
// A typed view of an object that is not of that type.
QX_DECLARE_EXCEPTION(EInvalidCast, Exception)
// An operation called when the object's state does not allow it (a request body written
// after the request was sent).
QX_DECLARE_EXCEPTION(EInvalidOperation, Exception)

class EAssertionFailed : public Exception
{
public:
    // message "%s (%s, line %d)"; an empty check message reads "Assertion failure".
    EAssertionFailed(const QString &message, const QString &unitPath, int line);
    QString ClassName() const override { return QStringLiteral("EAssertionFailed"); }
};

// Raises EAssertionFailed unless condition holds.
void Assert(bool condition, const QString &message, const QString &unitPath, int line);
[[noreturn]] void AssertionFailure(const QString &message, const QString &unitPath, int line);

// The system's text for an errno value.
QString SysErrorMessage(int errorCode);

// Raises the platform's last-error exception (EOSError with errno) when success is false.
bool CheckOSResult(bool success);

// Raises EOSError with errno. Never returns.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);
