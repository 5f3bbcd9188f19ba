#pragma once

// The message of the exception of type E that a call raises, for tests that compare
// exact texts; "<nothing raised>" when the call returns.

#include <QString>

template<typename E, typename F> QString MessageOf(F &&call)
{
    try {
        call();
    } catch (const E &e) {
        return e.Message();
    }
    return QStringLiteral("<nothing raised>");
}
