/*
 * Tests TFlexibleInterfacedObject, whose instances come from Create and then follow one of two
 * lifetime rules. A counted object dies with its last TInterfacePtr and refuses Free while
 * referenced. A persist object dies on Free or through its owner, and references only delay the
 * release of its memory. TProbe reports destructor runs through an external int, so a test can
 * observe a destruction after the object is gone. The second half drives TBufferedStream over a
 * TCountingStream, whose read counter shows when the buffer is refilled, kept or dropped.
 */
#include "Common.Classes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Virtual inheritance lets TProbe combine two interfaces with its base without two IInterface
// subobjects. The protected destructor forbids delete through an interface pointer.
class IGreeter : public virtual IInterface
{
public:
    virtual QString Greet() const = 0;

protected:
    ~IGreeter() = default;
};

class ICounter : public virtual IInterface
{
public:
    virtual int Count() const = 0;

protected:
    ~ICounter() = default;
};

// An interface no probe implements, used for the failing QueryInterface case.
class INotImplemented : public virtual IInterface
{
protected:
    ~INotImplemented() = default;
};

// Counts its destructor runs in a counter that outlives it.
template<typename Base> class TProbe : public Base, public IGreeter, public ICounter
{
public:
    // touchSelfInConstructor takes and drops a reference while the object is still being built, so
    // tests can check that this does not destroy it.
    explicit TProbe(int *destructorRuns, bool touchSelfInConstructor = false)
        : FDestructorRuns(destructorRuns)
    {
        if (touchSelfInConstructor) {
            // A reference taken and dropped while constructing must not destroy us.
            TInterfacePtr<IGreeter> self(this);
            self.reset();
        }
    }
    QString Greet() const override { return QStringLiteral("hello"); }
    int Count() const override { return 7; }

protected:
    // Protected, so the object can only end through the library's Free, a reference or an owner.
    ~TProbe() override { ++*FDestructorRuns; }

private:
    int *FDestructorRuns;
};

using TCountedProbe = TProbe<TFlexibleInterfacedObject>;
using TPersistProbe = TProbe<TFlexiblePersistInterfacedObject>;

} // namespace

TEST(FlexibleInterfacedObject, RefCountedDiesOnceWithItsLastReference)
{
    int runs = 0;
    auto *object = TFlexibleInterfacedObject::Create<TCountedProbe>(&runs, true);
    // A count of 0 after Create shows that the constructor's temporary reference left nothing
    // behind.
    EXPECT_EQ(object->RefCount(), 0);
    EXPECT_TRUE(object->IsRefCounted());
    {
        TInterfacePtr<IGreeter> a(object);
        TInterfacePtr<IGreeter> b = a;
        EXPECT_EQ(object->RefCount(), 2);
        EXPECT_EQ(a->Greet(), "hello");
        a.reset();
        EXPECT_EQ(runs, 0);
    }
    // b leaving the scope is the last release, and the destructor runs exactly once.
    EXPECT_EQ(runs, 1);
}

TEST(FlexibleInterfacedObject, ExplicitFreeOfAReferencedCountedObjectIsRefused)
{
    int runs = 0;
    auto *object = TFlexibleInterfacedObject::Create<TCountedProbe>(&runs);
    TInterfacePtr<IGreeter> ref(object);
    try {
        // Free while a reference exists must throw and leave the object untouched.
        object->Free();
        FAIL() << "Free of a referenced object succeeded";
    } catch (const TFlexibleInterfacedObject::EManualDestroyError &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Вызван в ручную деструктор для объекта, который должен "
                                 "уничтожаться только при обниливании всех ссылок на него"));
    }
    EXPECT_EQ(runs, 0);
    // Still alive and still in the counted regime: the last reference frees it.
    EXPECT_EQ(object->State(), TFlexibleInterfacedObject::Alive);
    EXPECT_EQ(ref->Greet(), "hello");
    ref.reset();
    EXPECT_EQ(runs, 1);
}

TEST(FlexibleInterfacedObject, UnreferencedCountedObjectCanBeFreedOrGuarded)
{
    int runs = 0;
    // With no reference, Free destroys at once.
    TFlexibleInterfacedObject::Create<TCountedProbe>(&runs)->Free();
    EXPECT_EQ(runs, 1);

    {
        // The guard destroys the unreferenced object when it leaves its scope.
        auto guard = TFlexibleInterfacedObject::Create<TCountedProbe>(&runs)->AutoDestroy();
    }
    EXPECT_EQ(runs, 2);

    // A guard over an object that gained a reference leaves it to that reference.
    TInterfacePtr<ICounter> ref;
    {
        auto *object = TFlexibleInterfacedObject::Create<TCountedProbe>(&runs);
        // The guard yields to the reference taken afterwards. runs stays 2 until ref is reset.
        auto guard = object->AutoDestroy();
        ref = TInterfacePtr<ICounter>(object);
    }
    EXPECT_EQ(runs, 2);
    ref.reset();
    EXPECT_EQ(runs, 3);
}

TEST(FlexibleInterfacedObject, PersistObjectDiesWithItsOwnerNotItsReferences)
{
    int runs = 0;
    auto *object = TFlexibleInterfacedObject::Create<TPersistProbe>(&runs, true);
    EXPECT_FALSE(object->IsRefCounted());

    TInterfacePtr<IGreeter> ref(object);
    ref.reset(); // the count reaches 0: nothing happens
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(object->Greet(), "hello");

    ref = TInterfacePtr<IGreeter>(object);
    TInterfacePtr<ICounter> other(object);
    object->Free(); // the destructor runs at once
    EXPECT_EQ(runs, 1);
    other.reset(); // a late release only frees the kept memory, once the last one goes
    ref.reset();
    EXPECT_EQ(runs, 1);

    // Resetting the owner runs the persist object's destructor.
    TFlexibleOwner<TPersistProbe> owned(TFlexibleInterfacedObject::Create<TPersistProbe>(&runs));
    owned.reset();
    EXPECT_EQ(runs, 2);
}

TEST(FlexibleInterfacedObject, QueryInterface)
{
    int runs = 0;
    TInterfacePtr<IGreeter> greeter(TFlexibleInterfacedObject::Create<TCountedProbe>(&runs));

    // Supports returns a new reference, which raises the count from 1 to 2.
    TInterfacePtr<ICounter> counter = Supports<ICounter>(greeter);
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->Count(), 7);
    EXPECT_EQ(static_cast<TCountedProbe *>(greeter.get())->RefCount(), 2);

    // Preset to a non-null value, to show that a failed query clears the output.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(greeter->QueryInterface(InterfaceId<INotImplemented>(), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // E_NOINTERFACE keeps the COM value.
    EXPECT_EQ(E_NOINTERFACE, static_cast<HRESULT>(0x80004002u));
    EXPECT_FALSE(Supports<INotImplemented>(greeter));
    // A failed query leaves the reference count unchanged.
    EXPECT_EQ(static_cast<TCountedProbe *>(greeter.get())->RefCount(), 2);

    greeter.reset();
    EXPECT_EQ(runs, 0);
    counter.reset();
    EXPECT_EQ(runs, 1);
}

TEST(FlexibleInterfacedObject, CountsAreAtomicAcrossThreads)
{
    int runs = 0;
    TInterfacePtr<IGreeter> keep(TFlexibleInterfacedObject::Create<TCountedProbe>(&runs));
    std::vector<std::thread> threads;
    // 4 threads each make 20000 copies. Non-atomic counts could leave the final count above or
    // below 1, or free the object too early.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&keep] {
            for (int i = 0; i < 20000; ++i)
                TInterfacePtr<IGreeter> copy = keep;
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(static_cast<TCountedProbe *>(keep.get())->RefCount(), 1);
    keep.reset();
    EXPECT_EQ(runs, 1);
}

namespace {

// A memory stream that records the reads and seeks it is asked for.
class TCountingStream : public TMemoryStream
{
public:
    // Rewinds after filling, so reads start at offset 0.
    explicit TCountingStream(const QByteArray &bytes)
    {
        WriteBytes(bytes);
        SetPosition(0);
    }
    int64_t Read(void *buffer, int64_t count) override
    {
        ++Reads;
        return TMemoryStream::Read(buffer, count);
    }
    int Reads = 0;
};

// The byte at position p is the digit p % 10, so expected strings show which offsets were read.
QByteArray Digits(int n)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes.append(char('0' + i % 10));
    return bytes;
}

// Truncates to the bytes actually read, so a short read near the end gives a shorter result.
QByteArray ReadN(TStream &s, int n)
{
    QByteArray out(n, '\0');
    out.truncate(static_cast<qsizetype>(s.Read(out.data(), n)));
    return out;
}

} // namespace

TEST(BufferedStream, ReadAcrossTheBufferEndRefills)
{
    TCountingStream source(Digits(40));
    TBufferedStream s(&source, TStreamOwnership::soReference);
    EXPECT_EQ(s.BufferSize(), 0x100000);
    s.SetBufferSize(16);
    s.Seek(12, TSeekOrigin::soBeginning);
    // After seeking to 12, one byte is read with a 16-byte buffer.
    EXPECT_EQ(ReadN(s, 1), "2"); // fills 12..27
    EXPECT_EQ(source.Reads, 1);
    // Bytes 24..27 ("4567") still come from the buffer. A second source read from 28 supplies
    // "890123", and the position ends at 24 + 10 = 34.
    s.Seek(24, TSeekOrigin::soBeginning); // 4 bytes before the buffer's end
    EXPECT_EQ(ReadN(s, 10), "4567890123");
    EXPECT_EQ(source.Reads, 2);
    EXPECT_EQ(s.Position(), 34);
}

TEST(BufferedStream, SeekInsideKeepsTheBufferOutsideDropsIt)
{
    TCountingStream source(Digits(100));
    TBufferedStream s(&source, TStreamOwnership::soReference);
    s.SetBufferSize(20);
    EXPECT_EQ(ReadN(s, 5), "01234");
    EXPECT_EQ(source.Reads, 1);

    struct Case
    {
        int64_t offset;
        TSeekOrigin origin;
        int64_t position;
        int readsAfter;
        QByteArray bytes;
    };
    // The first read filled offsets 0..19. 19 and 0 are inside that range, so no new read happens.
    // From position 1, +19 gives 20, just past the buffer, which forces a refill. The seeks from
    // the end each refill, and a read at or beyond the end still counts one source read.
    const Case cases[] = {
        {19, TSeekOrigin::soBeginning, 19, 1, "9"}, // last buffered byte
        {-20, TSeekOrigin::soCurrent, 0, 1, "0"}, // first buffered byte
        {19, TSeekOrigin::soCurrent, 20, 2, "0"}, // one past the buffer
        {-3, TSeekOrigin::soEnd, 97, 3, "7"},
        {0, TSeekOrigin::soEnd, 100, 4, ""}, // at the end: nothing, a fill that brings none
        {250, TSeekOrigin::soBeginning, 250, 5, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(s.Seek(c.offset, c.origin), c.position);
        EXPECT_EQ(ReadN(s, 1), c.bytes) << c.position;
        EXPECT_EQ(source.Reads, c.readsAfter) << c.position;
    }
}

TEST(BufferedStream, SizeDropsTheBufferAndWriteIsRefused)
{
    TCountingStream source(Digits(30));
    TBufferedStream s(&source, TStreamOwnership::soReference);
    s.SetBufferSize(8);
    ReadN(s, 2);
    // Size drops the buffer, so reading "23" afterwards needs a second source read.
    EXPECT_EQ(s.Size(), 30);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(ReadN(s, 2), "23");
    EXPECT_EQ(source.Reads, 2);

    try {
        s.Write("x", 1);
        FAIL() << "Write succeeded";
    } catch (const EStreamError &e) {
        EXPECT_EQ(e.Message(), "Stream is read-only");
    }
    // An origin value outside the enumeration fails an assertion.
    EXPECT_THROW(s.Seek(0, static_cast<TSeekOrigin>(7)), EAssertionFailed);
}

TEST(BufferedStream, BufferSizeRules)
{
    TCountingStream source(Digits(10));
    TBufferedStream s(&source, TStreamOwnership::soReference);
    // -1 and 0 fall back to 0x4000, and a positive value is kept.
    for (const auto &[value, expected] : {std::pair {-1, 0x4000}, {0, 0x4000}, {3, 3}}) {
        s.SetBufferSize(value);
        EXPECT_EQ(s.BufferSize(), expected) << value;
    }
    // Buffer size 3 buffers offsets 0..2 ("012"), so the next read comes from the buffer.
    ReadN(s, 1);
    s.SetBufferSize(3); // same value: the buffer stays
    ReadN(s, 1);
    EXPECT_EQ(source.Reads, 1);
    s.SetBufferSize(4); // new value: dropped
    EXPECT_EQ(ReadN(s, 1), "2");
    EXPECT_EQ(source.Reads, 2);
    s.InvalidateBuffer();
    EXPECT_EQ(ReadN(s, 1), "3");
    EXPECT_EQ(source.Reads, 3);

    // A position before the start reads nothing rather than somebody else's bytes.
    s.Seek(-5, TSeekOrigin::soBeginning);
    EXPECT_EQ(ReadN(s, 4), "");
}

TEST(BufferedStream, OwnsAFileStreamOpenedByName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    {
        TFileStream f(path, fmCreate);
        f.WriteBytes(Digits(50));
    }
    // Opened by name with size -1, which falls back to 0x4000. Of the 10 bytes requested at offset
    // 45, only the 5 before the end (50) arrive.
    TBufferedStream s(path, fmOpenRead, -1);
    EXPECT_EQ(s.BufferSize(), 0x4000);
    s.Seek(45, TSeekOrigin::soBeginning);
    EXPECT_EQ(ReadN(s, 10), "56789");
    // A missing file fails in the constructor with EFOpenError.
    EXPECT_THROW(TBufferedStream(dir.filePath("missing"), fmOpenRead, 0), EFOpenError);
}

TEST(FlexibleInterfacedObject, FailedConstructionLeavesNothingBehind)
{
    // A constructor that throws makes Create itself throw, with the same exception type.
    struct TFailing : TFlexibleInterfacedObject
    {
        TFailing() { throw EArgumentException("no"); }
    };
    // Run under the address sanitizer this also shows that nothing leaks.
    EXPECT_THROW(TFlexibleInterfacedObject::Create<TFailing>(), EArgumentException);
}
