#pragma once

// Shared pieces of the network tests: the proxy variables of the environment under the
// test's control, and a destination stream that records the size of every write.

#include "Common.Streams.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <utility>

// Unsets every proxy variable libcurl reads for the object's lifetime (a machine's own
// proxy must not carry the tests' loopback requests), then sets the ones a test asks for.
class TProxyEnvironment
{
public:
    TProxyEnvironment()
    {
        for (const char *name : Names()) {
            FSaved.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
            qunsetenv(name);
        }
    }
    ~TProxyEnvironment()
    {
        for (const auto &[name, value] : std::as_const(FSaved)) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }
    TProxyEnvironment(const TProxyEnvironment &) = delete;
    TProxyEnvironment &operator=(const TProxyEnvironment &) = delete;

    void Set(const char *name, const QByteArray &value) { qputenv(name, value); }

private:
    static QList<const char *> Names()
    {
        return {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    }
    QList<std::pair<QByteArray, QByteArray>> FSaved;
};

// A memory stream that remembers how many bytes each Write carried.
class TRecordingStream : public TBytesStream
{
public:
    int64_t Write(const void *buffer, int64_t count) override
    {
        Writes.append(count);
        return TBytesStream::Write(buffer, count);
    }
    QList<int64_t> Writes;
};
