#pragma once

// Hierarchical options: a tree of keys, each key holding named values. Code that stores
// or restores settings sees only these two interfaces; readers and writers are shared
// (reference-counted) and die with their last reference. A key is named by a path of key
// names separated by "\" ("Connections\Connection_1"); empty parts are ignored.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class IOptionsReader;
class IOptionsWriter;
using IOptionsReaderPtr = std::shared_ptr<IOptionsReader>;
using IOptionsWriterPtr = std::shared_ptr<IOptionsWriter>;

// A key taken whole from a reader (its values, its sub-keys, everything in it), so that
// what a program does not understand can be written back by a writer as it was.
class TOptionsKeyCopy
{
public:
    virtual ~TOptionsKeyCopy() = default;
    // The key's own name.
    virtual QString Name() const = 0;
};
using TOptionsKeyCopyPtr = std::shared_ptr<const TOptionsKeyCopy>;

class IOptionsReader
{
public:
    virtual ~IOptionsReader() = default;

    // Each read answers Default when the key or the value is missing.
    virtual int ReadInteger(const QString &name, int defaultValue) = 0;
    virtual QString ReadString(const QString &name, const QString &defaultValue) = 0;
    virtual bool ReadBool(const QString &name, bool defaultValue) = 0;
    virtual double ReadFloat(const QString &name, double defaultValue) = 0;
    // The names of the key's children in document order, duplicates included.
    virtual QStringList GetSubkeyNames() = 0;
    // A reader of the sub-key; a missing sub-key gives a reader whose reads answer defaults.
    virtual IOptionsReaderPtr OpenSubkey(const QString &name) = 0;
    virtual bool IsMissing() = 0;
    // Readers of the key's sub-keys themselves, in document order: a name used twice
    // gives two readers, each on its own key (opening by name finds the first twice).
    // Each reader opens its own sub-keys below its key.
    virtual QList<IOptionsReaderPtr> GetSubkeys() = 0;
    // The key's own name (empty for a missing key).
    virtual QString KeyName() = 0;
    // This key whole; null for a missing key. The copy stays valid after the reader goes.
    virtual TOptionsKeyCopyPtr CopyKey() = 0;
};

class IOptionsWriter
{
public:
    virtual ~IOptionsWriter() = default;

    // Not written when value equals defaultValue or is 0.
    virtual void WriteInteger(const QString &name, int value, int defaultValue) = 0;
    // Not written when value equals defaultValue or is empty.
    virtual void WriteString(const QString &name, const QString &value,
                             const QString &defaultValue) = 0;
    // Always written.
    virtual void WriteBool(const QString &name, bool value) = 0;
    // Always written; defaultValue is not consulted.
    virtual void WriteFloat(const QString &name, double value, double defaultValue) = 0;
    // A writer of the sub-key, created when missing; an empty name gives this key again.
    virtual IOptionsWriterPtr OpenSubkey(const QString &name) = 0;
    // A writer of a new sub-key added after the existing ones, also when one of that
    // name exists; its own sub-keys are opened below it.
    virtual IOptionsWriterPtr AddSubkey(const QString &name) = 0;
    // Adds the copied key, unchanged, as a new sub-key after the existing ones; it is
    // named name, or keeps its own name when name is empty.
    virtual void AddKeyCopy(const TOptionsKeyCopy &copy, const QString &name) = 0;
    // Removes the key's values and sub-keys; the key itself stays.
    virtual void Clear() = 0;
    // Writes the whole document (not only this key) to its file.
    virtual void Save() = 0;
};
