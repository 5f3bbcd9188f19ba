#include "Common.Net.h"

#include <gtest/gtest.h>

namespace {

QString ParamsText(const TUri::TParams &params)
{
    QStringList items;
    for (const auto &[name, value] : params)
        items << name + u'=' + value;
    return items.join(u'&');
}

} // namespace

TEST(Uri, ParseSplitsByPosition)
{
    struct Case
    {
        QString text;
        QString protocol, user, password, host;
        int port;
        QString path;
        QString params; // name=value&... in map order
        QString built;
    };
    const Case cases[] = {
        {u"http://Srv:8080/a/b?x=1&y=2"_qs,
         u"http"_qs,
         {},
         {},
         u"srv"_qs,
         8080,
         u"a/b"_qs,
         u"x=1&y=2"_qs,
         u"http://srv:8080/a/b?x=1&y=2"_qs},
        {u"srv/docs/"_qs, {}, {}, {}, u"srv"_qs, 0, u"docs/"_qs, {}, u"://srv/docs/"_qs},
        {u"HTTP://SRV"_qs, u"http"_qs, {}, {}, u"srv"_qs, 0, {}, {}, u"http://srv"_qs},
        {u"/a/b"_qs, {}, {}, {}, {}, 0, u"a/b"_qs, {}, u"://a/b"_qs},
        {u"http://srv/p@q/r"_qs,
         u"http"_qs,
         u"srv/p"_qs,
         {},
         u"q"_qs,
         0,
         u"r"_qs,
         {},
         u"http://srv/p:@q/r"_qs},
        {u"http://u:p:w@Host/x"_qs,
         u"http"_qs,
         u"u"_qs,
         u"p:w"_qs,
         u"host"_qs,
         0,
         u"x"_qs,
         {},
         u"http://u:p:w@host/x"_qs},
        {u"http://srv/p?flag"_qs,
         u"http"_qs,
         {},
         {},
         u"srv"_qs,
         0,
         u"p"_qs,
         u"="_qs,
         u"http://srv/p?="_qs},
        {u"http://srv/p?a=1&A=2"_qs,
         u"http"_qs,
         {},
         {},
         u"srv"_qs,
         0,
         u"p"_qs,
         u"A=1&a=1"_qs,
         u"http://srv/p?A=1&a=1"_qs},
        {u"http://srv/p?q=a b"_qs,
         u"http"_qs,
         {},
         {},
         u"srv"_qs,
         0,
         u"p"_qs,
         u"=&q=a"_qs,
         u"http://srv/p?=&q=a"_qs},
        {u"http://srv/p?a=1&&b=2"_qs,
         u"http"_qs,
         {},
         {},
         u"srv"_qs,
         0,
         u"p"_qs,
         u"=&a=1&b=2"_qs,
         u"http://srv/p?=&a=1&b=2"_qs},
        {u"http://srv/p?v=%20"_qs,
         u"http"_qs,
         {},
         {},
         u"srv"_qs,
         0,
         u"p"_qs,
         u"v=%20"_qs,
         u"http://srv/p?v=%2520"_qs},
        {u"http://srv/p?\"a=x y\"&\"b=\"\"q\"\"\""_qs,
         u"http"_qs,
         {},
         {},
         u"srv"_qs,
         0,
         u"p"_qs,
         u"a=x y&b=\"q\""_qs,
         u"http://srv/p?a=x%20y&b=%22q%22"_qs},
        {u"http://srv/a#frag"_qs,
         u"http"_qs,
         {},
         {},
         u"srv"_qs,
         0,
         u"a#frag"_qs,
         {},
         u"http://srv/a#frag"_qs},
        {u"http://"_qs, u"http"_qs, {}, {}, {}, 0, {}, {}, u"http://"_qs},
        {u"http://srv:"_qs, u"http"_qs, {}, {}, u"srv"_qs, 0, {}, {}, u"http://srv"_qs},
        {u"http://srv/p?x=1&"_qs,
         u"http"_qs,
         {},
         {},
         u"srv"_qs,
         0,
         u"p"_qs,
         u"=&x=1"_qs,
         u"http://srv/p?=&x=1"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TUri uri(c.text);
        EXPECT_EQ(uri.SourceUri(), c.text);
        EXPECT_EQ(uri.Protocol(), c.protocol);
        EXPECT_EQ(uri.UserName(), c.user);
        EXPECT_EQ(uri.Password(), c.password);
        EXPECT_EQ(uri.Host(), c.host);
        EXPECT_EQ(uri.Port(), c.port);
        EXPECT_EQ(uri.Path(), c.path);
        EXPECT_EQ(ParamsText(uri.Params()), c.params);
        EXPECT_EQ(uri.Build(), c.built);
        EXPECT_EQ(uri.ToString(), c.built);
    }
}

TEST(Uri, PathAndQueryFollowsTheParsedText)
{
    TUri uri(u"http://Srv:8080/a/b?x=1&y=2"_qs);
    EXPECT_EQ(uri.PathAndQuery(), u"a/b?x=1&y=2"_qs);
    uri.Params().clear();
    uri.SetPath(u"c"_qs);
    EXPECT_EQ(uri.PathAndQuery(), u"c?x=1&y=2"_qs);
    EXPECT_EQ(uri.Build(), u"http://srv:8080/c"_qs);
    EXPECT_EQ(TUri(u"http://srv/d/"_qs).PathAndQuery(), u"d/"_qs);
}

TEST(Uri, DefaultsAndParamLookup)
{
    EXPECT_EQ(TUri(u"http://srv/"_qs).PortOrDefault(80), 80);
    EXPECT_EQ(TUri(u"http://srv:8080/"_qs).PortOrDefault(80), 8080);
    EXPECT_EQ(TUri(u"srv/"_qs).ProtocolOrDefault(u"http"_qs), u"http"_qs);
    EXPECT_EQ(TUri(u"ftp://srv/"_qs).ProtocolOrDefault(u"http"_qs), u"ftp"_qs);

    TUri uri(u"http://srv/p?Key=v"_qs);
    EXPECT_EQ(uri.ParamByName(u"Key"_qs, true), u"v"_qs);
    EXPECT_EQ(uri.ParamByName(u"key"_qs, true), QString());
    EXPECT_EQ(uri.ParamByName(u"key"_qs, false), u"v"_qs);
    EXPECT_EQ(uri.ParamByName(u"other"_qs, false), QString());

    TUri empty;
    EXPECT_EQ(empty.Build(), u"://"_qs);
    EXPECT_TRUE(empty.Params().empty());
}

TEST(Uri, BuildWritesPartsAsTheyAre)
{
    TUri uri;
    uri.SetProtocol(u"HTTPS"_qs);
    uri.SetHost(u"Host"_qs);
    uri.SetUserName(u"me"_qs);
    uri.SetPath(u"/a b/"_qs);
    uri.Params()[u"я"_qs] = u"1 2"_qs;
    EXPECT_EQ(uri.Build(), u"https://me:@Host/a b/?%D1%8F=1%202"_qs);
}

TEST(Uri, BadPortOrDuplicateNameFailsKeepingWhatWasRead)
{
    TUri bad(u"http://x/y"_qs);
    EXPECT_THROW(bad.Parse(u"HTTP://u:p@Srv:8o/a?b=1"_qs), EConvertError);
    EXPECT_EQ(bad.Protocol(), u"http"_qs);
    EXPECT_EQ(bad.UserName(), u"u"_qs);
    EXPECT_EQ(bad.Password(), u"p"_qs);
    EXPECT_EQ(bad.Host(), u"srv"_qs);
    EXPECT_EQ(bad.Path(), QString());
    EXPECT_THROW(TUri(u"http://srv:/a"_qs), EConvertError);

    for (const QString &text : {u"http://srv/p?a=1&a=2"_qs, u"http://srv/p?a=1&&b=2&&c=3"_qs}) {
        SCOPED_TRACE(text.toStdString());
        TUri uri;
        EXPECT_THROW(uri.Parse(text), EListError);
        EXPECT_EQ(uri.Path(), QString());
        EXPECT_FALSE(uri.Params().empty());
    }
}

TEST(Uri, EncodeDecode)
{
    EXPECT_EQ(UriEncode(u"a b-ц"_qs), u"a%20b%2D%D1%86"_qs);
    EXPECT_EQ(UriEncode(u"Az09._~"_qs), u"Az09%2E%5F%7E"_qs);
    EXPECT_EQ(UriEncode(u"😀"_qs), u"%F0%9F%98%80"_qs);

    struct Case
    {
        QString text;
        QString decoded;
    };
    const Case cases[] = {
        {u"%D1%86+x"_qs, u"ц+x"_qs},  {u"a%20b"_qs, u"a b"_qs},
        {u"%d0%9f"_qs, u"П"_qs},      {u"ц😀"_qs, u"ц😀"_qs},
        {u"x%4"_qs, u"x\u0004"_qs},   {u"%FF%FEa"_qs, u"\uFFFD\uFFFDa"_qs},
        {u"%2F..%2F"_qs, u"/../"_qs}, {u"%00"_qs, QString(QChar(0))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UriDecode(c.text), c.decoded) << c.text.toStdString();
    for (const QString &bad : {u"%"_qs, u"a%G0"_qs, u"%4G"_qs, u"% 1"_qs, u"%x"_qs})
        EXPECT_THROW(UriDecode(bad), EConvertError) << bad.toStdString();
}

TEST(Uri, ExtractUriFileName)
{
    EXPECT_EQ(ExtractUriFileName(u"a/b/c.xml"_qs), u"c.xml"_qs);
    EXPECT_EQ(ExtractUriFileName(u"dir\\f"_qs), u"f"_qs);
    EXPECT_EQ(ExtractUriFileName(u"abc"_qs), u"abc"_qs);
    EXPECT_EQ(ExtractUriFileName(u"a/b/"_qs), QString());
    EXPECT_EQ(ExtractUriFileName(u"a\\b/c"_qs), u"c"_qs);
}
