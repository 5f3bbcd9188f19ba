/*
 * Tests the exception classes. Assert builds "message (unit, line N)" texts, with a default text
 * when the message is empty. ExceptionEx keeps the exception being handled when it is constructed
 * inside a catch, which forms a chain that can be walked and flattened into messages. Operation
 * names can be prefixed to a message, and EOSError turns errno codes into system messages.
 */
#include "Common.Exceptions.h"
#include "Common.StringList.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

TEST(Exceptions, AssertionFailureMessage)
{
    const struct
    {
        QString message, unit;
        int line;
        QString text;
    } cases[] = {
        {QString(), u"lib\\Common\\Common.SysUtils"_qs, 3380,
         u"Assertion failure (lib\\Common\\Common.SysUtils, line 3380)"_qs},
        {u"Нафиг две ссылки"_qs, u"lib\\Common\\Common.SysUtils"_qs, 3386,
         u"Нафиг две ссылки (lib\\Common\\Common.SysUtils, line 3386)"_qs},
        {u"%1 %s"_qs, u"unit"_qs, 0, u"%1 %s (unit, line 0)"_qs}, // no second formatting pass
    };
    for (const auto &c : cases) {
        try {
            Assert(false, c.message, c.unit, c.line);
            ADD_FAILURE() << "no exception";
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Message(), c.text);
            // what() gives the UTF-8 form of Message().
            EXPECT_STREQ(e.what(), c.text.toUtf8().constData());
            EXPECT_EQ(e.ClassName(), u"EAssertionFailed"_qs);
        }
    }
    EXPECT_NO_THROW(Assert(true, u"never"_qs, u"unit"_qs, 1));
    // AssertionFailure throws without a condition, and its exception is caught as the base
    // Exception.
    EXPECT_THROW(AssertionFailure(QString(), u"u"_qs, 2), Exception);
}

TEST(Exceptions, ExceptionExKeepsTheExceptionBeingHandled)
{
    try {
        try {
            try {
                throw std::runtime_error("disk on fire");
            } catch (...) {
                throw ExceptionEx(u"Не удалось прочитать"_qs);
            }
        } catch (...) {
            // Each throw inside a handler captures the one being handled, which gives a chain of
            // three.
            throw EAPICallError(u"Вызов не удался"_qs);
        }
    } catch (const ExceptionEx &e) {
        EXPECT_EQ(e.ClassName(), u"EAPICallError"_qs);
        const std::exception *inner = e.InnerExceptionObject();
        ASSERT_NE(inner, nullptr);
        // The inner exception is the ExceptionEx thrown at 661.
        EXPECT_EQ(ExceptionClassName(*inner), u"ExceptionEx"_qs);
        ASSERT_NE(e.BaseException(), nullptr);
        EXPECT_EQ(ExceptionMessage(*e.BaseException()), u"disk on fire"_qs);
        // BaseException is the innermost exception. A plain std::runtime_error is reported under
        // the class name "std::exception".
        EXPECT_EQ(ExceptionClassName(*e.BaseException()), u"std::exception"_qs);
        // The messages run from outermost to innermost, and each ends with CR LF.
        EXPECT_EQ(e.GetMessageList(),
                  u"Вызов не удался\r\nНе удалось прочитать\r\ndisk on fire\r\n"_qs);
        TStringList chain;
        e.GetExceptionsChain(chain);
        ASSERT_EQ(chain.Count(), 3);
        // Entry 0 of the chain is the outermost exception itself.
        EXPECT_EQ(chain.Objects(0).value<void *>(), static_cast<const void *>(&e));
    }

    // Built outside any handler, it has no inner exception and is its own base.
    const ExceptionEx alone(u"alone"_qs);
    EXPECT_EQ(alone.InnerExceptionObject(), nullptr);
    EXPECT_EQ(alone.BaseException(), &alone);
    EXPECT_EQ(alone.GetMessageList(), u"alone\r\n"_qs);
}

TEST(Exceptions, MessageEditing)
{
    Exception e(u"текст"_qs);
    EXPECT_EQ(e.ClassNameAndMessage(), u"[Exception]текст"_qs);
    // The operation name becomes a "Load: " prefix, and what() follows the edited message.
    e.IncludeOperationNameAsFirst(u"Load"_qs);
    EXPECT_EQ(e.Message(), u"Load: текст"_qs);
    EXPECT_STREQ(e.what(), "Load: текст");
    const EFOpenError derived(u"x"_qs);
    EXPECT_EQ(derived.ClassName(), u"EFOpenError"_qs);
    EXPECT_NE(dynamic_cast<const EStreamError *>(&derived), nullptr);
}

TEST(Exceptions, OperatingSystemErrors)
{
    const EOSError notFound(ENOENT);
    EXPECT_EQ(notFound.ErrorCode(), ENOENT);
    // The message is "System Error.  Code: N." plus CR LF and the strerror text.
    EXPECT_EQ(notFound.Message(),
              u"System Error.  Code: %1.\r\n%2"_qs.arg(QString::number(ENOENT),
                                                       QString::fromLocal8Bit(strerror(ENOENT))));
    EXPECT_EQ(SysErrorMessage(EACCES), QString::fromLocal8Bit(strerror(EACCES)));
    // Even an unknown code yields a non-empty message.
    EXPECT_FALSE(SysErrorMessage(123456).isEmpty());

    EXPECT_TRUE(CheckOSResult(true));
    // CheckOSResult(false) takes its code from errno, so errno is set first.
    errno = EACCES;
    try {
        CheckOSResult(false);
        ADD_FAILURE() << "no exception";
    } catch (const EOSError &e) {
        EXPECT_EQ(e.ErrorCode(), EACCES);
    }
    EXPECT_THROW(RaiseLastOSError(EINVAL), EOSError);
}
