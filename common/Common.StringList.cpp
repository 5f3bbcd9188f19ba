/*
 * Keeps each string with its tag as one entry in a vector, so sorting, moving and deleting carry
 * the tags along. Every comparison goes through CompareStrings, and a sorted list relies on its
 * entries staying in that order: Find's binary search places new entries, and the setters that
 * change sorting or comparison re-sort. SetStrings and InsertObject raise on a sorted list. The
 * name-value, delimited and line text views are computed from the same entries and parsed back
 * into them, and file loading decodes bytes into text before splitting it into lines.
 */
#include "Common.StringList.h"

#include "Common.Exceptions.h"

#include <QFile>

#include <algorithm>

TStringList::TStringList(const QStringList &items)
{
    AddStrings(items);
}

void TStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

const QString &TStringList::Strings(int index) const
{
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].str;
}

void TStringList::SetStrings(int index, const QString &value)
{
    CheckIndex(index);
    if (FSorted)
        throw EListError(QStringLiteral("Operation not allowed on sorted list"));
    FItems[static_cast<size_t>(index)].str = value;
}

const QVariant &TStringList::Objects(int index) const
{
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].obj;
}

void TStringList::SetObjects(int index, const QVariant &value)
{
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].obj = value;
}

qintptr TStringList::IntObject(int index) const
{
    const QVariant &v = Objects(index);
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    // A tag that QVariant cannot turn into a number, including an empty tag, yields 0.
    return ok ? static_cast<qintptr>(n) : 0;
}

int TStringList::CompareStrings(const QString &s1, const QString &s2) const
{
    if (FCaseSensitive)
        return QString::localeAwareCompare(s1, s2);
    // Both sides are upper-cased first, so "abc" and "ABC" compare equal while the order still
    // follows the locale.
    return QString::localeAwareCompare(s1.toUpper(), s2.toUpper());
}

int TStringList::Add(const QString &s)
{
    return AddObject(s, QVariant());
}

int TStringList::AddObject(const QString &s, const QVariant &object)
{
    if (FSorted)
        return AddSorted(s, object);
    // An unsorted list appends, so the new entry is the last one.
    InsertItem(Count(), s, object);
    return Count() - 1;
}

int TStringList::AddSorted(const QString &s, const QVariant &object)
{
    int index = 0;
    // Find leaves index at the insertion point when there is no match; with dupAccept it is the
    // first equal entry, so a duplicate goes before the existing equal ones.
    if (Find(s, index)) {
        switch (FDuplicates) {
        case TDuplicates::dupIgnore:
            return index;
        case TDuplicates::dupError:
            throw EListError(QStringLiteral("String list does not allow duplicates"));
        case TDuplicates::dupAccept:
            break;
        }
    }
    InsertItem(index, s, object);
    return index;
}

void TStringList::AddStrings(const QStringList &items)
{
    for (const QString &s : items)
        Add(s);
}

void TStringList::AddStrings(const TStringList &other)
{
    for (const Item &item : other.FItems)
        AddObject(item.str, item.obj);
}

int TStringList::AddNameValue(const QString &name, const QString &value)
{
    return Add(name + FNameValueSeparator + value);
}

void TStringList::Insert(int index, const QString &s)
{
    InsertObject(index, s, QVariant());
}

void TStringList::InsertObject(int index, const QString &s, const QVariant &object)
{
    if (FSorted)
        throw EListError(QStringLiteral("Operation not allowed on sorted list"));
    // Count itself is allowed and appends.
    if (index < 0 || index > Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    InsertItem(index, s, object);
}

void TStringList::InsertItem(int index, const QString &s, const QVariant &object)
{
    FItems.insert(FItems.begin() + index, Item{s, object});
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
}

void TStringList::Clear()
{
    FItems.clear();
}

void TStringList::Exchange(int index1, int index2)
{
    CheckIndex(index1);
    CheckIndex(index2);
    std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
}

void TStringList::Move(int curIndex, int newIndex)
{
    // Equal indexes return before the checks, so even an out-of-range pair does nothing.
    if (curIndex == newIndex)
        return;
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    // The entry is copied before erase, and newIndex then refers to the shortened list: in
    // [a,b,c], Move(0,2) gives [b,c,a].
    Item item = FItems[static_cast<size_t>(curIndex)];
    FItems.erase(FItems.begin() + curIndex);
    FItems.insert(FItems.begin() + newIndex, item);
}

int TStringList::IndexOf(const QString &s) const
{
    // Only a sorted list can use the binary search; otherwise each entry is compared in turn.
    if (FSorted) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(FItems[static_cast<size_t>(i)].str, s) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfName(const QString &name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString &s = FItems[static_cast<size_t>(i)].str;
        // Only the first separator splits, and an entry without one has no name.
        const qsizetype p = s.indexOf(FNameValueSeparator);
        if (p >= 0 && CompareStrings(s.left(p), name) == 0)
            return i;
    }
    return -1;
}

int TStringList::IndexOfObject(const QVariant &object) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)].obj == object)
            return i;
    return -1;
}

bool TStringList::Find(const QString &s, int &index) const
{
    // With duplicates accepted the first of equal entries is reported.
    bool found = false;
    int lo = 0;
    int hi = Count() - 1;
    // Searching [a,b,b,c] for b with dupAccept: mid 1 matches and hi becomes 0; mid 0 is less, so
    // lo becomes 1, the first b. Under the other rules, lo = mid makes lo exceed hi, ending at the
    // first match met.
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareStrings(FItems[static_cast<size_t>(mid)].str, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                if (FDuplicates != TDuplicates::dupAccept)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

void TStringList::SetSorted(bool value)
{
    if (FSorted == value)
        return;
    // Entries are sorted before the flag is set, so Find only sees ordered entries; turning
    // sorting off keeps the current order.
    if (value)
        Sort();
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value)
{
    if (FCaseSensitive == value)
        return;
    FCaseSensitive = value;
    // A new comparison can change the order that Find relies on in a sorted list.
    if (FSorted)
        Sort();
}

void TStringList::Sort()
{
    // The stable sort keeps entries that compare equal in their current relative order.
    std::stable_sort(FItems.begin(), FItems.end(), [this](const Item &a, const Item &b) {
        return CompareStrings(a.str, b.str) < 0;
    });
}

void TStringList::CustomSort(const std::function<int(const TStringList &, int, int)> &compare)
{
    // Sort a permutation, since the callback addresses entries by index.
    std::vector<int> order(FItems.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // compare receives indexes into the unchanged list while the permutation is sorted; entries
    // move only afterwards.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compare(*this, a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(FItems.size());
    for (int i : order)
        sorted.push_back(FItems[static_cast<size_t>(i)]);
    FItems = std::move(sorted);
}

QString TStringList::Names(int index) const
{
    const QString &s = Strings(index);
    const qsizetype p = s.indexOf(FNameValueSeparator);
    // A name needs at least one character before the separator, so "=x" gives an empty name here.
    return p > 0 ? s.left(p) : QString();
}

QString TStringList::ValueFromIndex(int index) const
{
    const QString &s = Strings(index);
    const qsizetype p = s.indexOf(FNameValueSeparator);
    // Everything after the first separator is the value: "a=b=c" gives "b=c".
    return p >= 0 ? s.mid(p + 1) : QString();
}

QString TStringList::Values(const QString &name) const
{
    const int i = IndexOfName(name);
    return i >= 0 ? ValueFromIndex(i) : QString();
}

void TStringList::SetValues(const QString &name, const QString &value)
{
    const int i = IndexOfName(name);
    // An empty value removes the name's entry instead of storing "name=".
    if (value.isEmpty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    // An existing entry is rewritten in place, so its position and tag stay.
    if (i < 0)
        AddNameValue(name, value);
    else
        FItems[static_cast<size_t>(i)].str = name + FNameValueSeparator + value;
}

QString TStringList::DelimitedText() const
{
    QString result;
    for (int i = 0; i < Count(); ++i) {
        const QString &s = FItems[static_cast<size_t>(i)].str;
        // A lone empty item is quoted because empty text reads back as no items, while "" reads
        // back as one empty item.
        bool needQuotes = s.isEmpty() && Count() == 1;
        for (QChar c : s) {
            // Outside strict mode, blanks and control characters separate items on reading, so
            // items holding them are quoted.
            if (c == FQuoteChar || c == FDelimiter || (!FStrictDelimiter && c.unicode() <= 0x20)) {
                needQuotes = true;
                break;
            }
        }
        if (i > 0)
            result += FDelimiter;
        if (needQuotes) {
            QString q = s;
            // Inner quotes are doubled: a"b becomes "a""b".
            q.replace(FQuoteChar, QString(2, FQuoteChar));
            result += FQuoteChar + q + FQuoteChar;
        } else {
            result += s;
        }
    }
    return result;
}

void TStringList::SetDelimitedText(const QString &text)
{
    Clear();
    // The text ends at its first NUL, as the delimited-text rules read it; a NUL inside
    // an item would otherwise end the item without ever being passed.
    const qsizetype nul = text.indexOf(QChar(0));
    const qsizetype n = nul < 0 ? text.size() : nul;
    qsizetype p = 0;
    // at yields NUL past the end, so lookahead at p + 1 needs no bounds check.
    auto at = [&](qsizetype i) -> QChar { return i < n ? text[i] : QChar(0); };
    auto isBlank = [&](qsizetype i) {
        const ushort c = at(i).unicode();
        // Control characters and space count as blanks, but NUL and positions past n never do.
        return i < n && c >= 1 && c <= 0x20;
    };
    if (!FStrictDelimiter)
        while (isBlank(p))
            ++p;
    while (p < n) {
        QString s;
        if (at(p) == FQuoteChar) {
            // Quoted item: doubled quotes stand for one; it ends at the closing quote
            // (or at the end of the text when none follows).
            ++p;
            while (p < n) {
                if (text[p] == FQuoteChar) {
                    if (at(p + 1) == FQuoteChar) {
                        s += FQuoteChar;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                s += text[p++];
            }
        } else {
            const qsizetype start = p;
            // An unquoted item ends at the delimiter, or in loose mode also at the first blank, so
            // "a b,c" gives a, b and c.
            while (p < n && (FStrictDelimiter || text[p].unicode() > 0x20) && text[p] != FDelimiter)
                ++p;
            s = text.mid(start, p - start);
        }
        Add(s);
        if (!FStrictDelimiter)
            while (isBlank(p))
                ++p;
        if (p < n && text[p] == FDelimiter) {
            // A delimiter as the last character adds a final empty item: "a,b," gives a, b and an
            // empty string.
            if (p + 1 >= n)
                Add(QString());
            do {
                // In loose mode, blanks after the delimiter are skipped too.
                ++p;
            } while (!FStrictDelimiter && isBlank(p));
        }
    }
}

QString TStringList::CommaText() const
{
    TStringList copy;
    // A fresh list holds the default comma and double quote, so CommaText ignores this list's
    // delimiter and quote settings.
    copy.FItems = FItems;
    copy.FStrictDelimiter = false;
    return copy.DelimitedText();
}

void TStringList::SetCommaText(const QString &text)
{
    // The comma rules apply only for this parse; the list's own settings are put back after it.
    const QChar delimiter = FDelimiter;
    const QChar quote = FQuoteChar;
    const bool strict = FStrictDelimiter;
    FDelimiter = u',';
    FQuoteChar = u'"';
    FStrictDelimiter = false;
    SetDelimitedText(text);
    FDelimiter = delimiter;
    FQuoteChar = quote;
    FStrictDelimiter = strict;
}

QString TStringList::Text() const
{
    QString result;
    for (const Item &item : FItems)
        result += item.str + FLineBreak;
    return result;
}

void TStringList::SetText(const QString &text)
{
    Clear();
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            Add(text.mid(start, i - start));
            // CR LF counts as one break: "a\r\nb" gives two lines, while "a\n\nb" gives a, an
            // empty line and b.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    // Text after the last break becomes a final line; a trailing break leaves start at n and adds
    // nothing.
    if (start < n)
        Add(text.mid(start));
}

void TStringList::LoadFromFile(const QString &fileName, TTextEncoding defaultEncoding)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    // The whole file is read into memory before decoding.
    LoadFromBytes(file.readAll(), defaultEncoding);
}

void TStringList::LoadFromBytes(const QByteArray &bytes, TTextEncoding defaultEncoding)
{
    SetText(DecodeText(bytes, defaultEncoding));
}

void TStringList::SaveToFile(const QString &fileName, TTextEncoding encoding) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    // The third argument is true for every encoding except Ansi.
    const QByteArray bytes = EncodeText(Text(), encoding, encoding != TTextEncoding::Ansi);
    if (file.write(bytes) != bytes.size())
        throw EWriteError(QStringLiteral("Stream write error"));
}

QStringList TStringList::ToStringList() const
{
    QStringList result;
    result.reserve(Count());
    for (const Item &item : FItems)
        result.append(item.str);
    return result;
}
