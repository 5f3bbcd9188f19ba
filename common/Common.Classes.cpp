#include "Common.Classes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
const QString UnitPath = QStringLiteral("lib\\Common\\Common.Classes");
}

// TFlexibleRefCount

int32_t TFlexibleRefCount::Release()
{
    const int32_t count = FRefCount.fetch_sub(1) - 1;
    if (count == 0) {
        if (FState == DestroyedMemoryKept)
            delete this;
        else if (FState == Alive && FObject->IsRefCounted())
            FObject->Destroy(); // frees this block as well
    }
    return count;
}

// TFlexibleInterfacedObject

TFlexibleInterfacedObject::TFlexibleInterfacedObject() : FRefCount(new TFlexibleRefCount(this)) { }

TFlexibleInterfacedObject::~TFlexibleInterfacedObject()
{
    // Still alive here only when a constructor failed: nobody else will free the block.
    if (FRefCount->FState == Alive)
        delete FRefCount;
}

void TFlexibleInterfacedObject::AfterConstruction()
{
    FRefCount->FRefCount.fetch_sub(1);
}

HRESULT TFlexibleInterfacedObject::QueryInterface(const TInterfaceId &iid, void **object)
{
    void *found = iid.Cast(static_cast<IInterface *>(this));
    if (!found) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    _AddRef();
    *object = found;
    return S_OK;
}

int32_t TFlexibleInterfacedObject::_AddRef()
{
    return FRefCount->AddRef();
}

int32_t TFlexibleInterfacedObject::_Release()
{
    return FRefCount->Release();
}

void TFlexibleInterfacedObject::Free()
{
    if (FRefCount->FState != Alive)
        return; // already being destroyed: a second Free from a destructor is a no-op
    FRefCount->FState = Destroying;
    if (IsRefCounted() && FRefCount->Count() > 0) {
        // The object stays alive, so it must still be able to die with its last reference.
        FRefCount->FState = Alive;
        throw EManualDestroyError(QStringLiteral(
            "Вызван в ручную деструктор для объекта, который должен уничтожаться только при "
            "обниливании всех ссылок на него"));
    }
    Destroy();
}

void TFlexibleInterfacedObject::Destroy()
{
    TFlexibleRefCount *count = FRefCount;
    count->FState = Destroying;
    const bool refCounted = IsRefCounted();
    delete this;
    if (refCounted || count->Count() == 0) {
        delete count;
        return;
    }
    // Late references may still be released; the last release frees the block.
    count->FObject = nullptr;
    count->FState = DestroyedMemoryKept;
}

namespace {
class TFlexibleObjectDestroyer final : public IObjectDestroyer
{
public:
    explicit TFlexibleObjectDestroyer(TFlexibleInterfacedObject *object) : FObject(object) { }
    ~TFlexibleObjectDestroyer() override
    {
        if (!FObject)
            return;
        try {
            FObject->Free();
        } catch (const TFlexibleInterfacedObject::EManualDestroyError &) {
            // Still referenced: the last reference frees it.
        }
    }
    void *GetObject() const override { return FObject; }
    void *ReleaseObject() override { return std::exchange(FObject, nullptr); }

private:
    TFlexibleInterfacedObject *FObject;
};
} // namespace

IObjectDestroyerPtr TFlexibleInterfacedObject::AutoDestroy()
{
    return std::make_shared<TFlexibleObjectDestroyer>(this);
}

TFlexiblePersistInterfacedObject::~TFlexiblePersistInterfacedObject() = default;

// TBufferedStream

TBufferedStream::TBufferedStream(TStream *AStream, TStreamOwnership AOwnership)
    : FStream(AStream), FOwnership(AOwnership)
{ }

TBufferedStream::TBufferedStream(const QString &AFileName, unsigned Mode, int32_t ABuffSize)
    : FStream(new TFileStream(AFileName, Mode)), FOwnership(TStreamOwnership::soOwned)
{
    SetBufferSize(ABuffSize);
}

TBufferedStream::~TBufferedStream()
{
    if (FOwnership == TStreamOwnership::soOwned)
        delete FStream;
}

void TBufferedStream::SetBufferSize(int32_t value)
{
    // A buffer of 0 bytes would make every read end at once, as if the data were empty.
    if (value < 1)
        value = FallbackBufferSize;
    if (value != FBuffSize) {
        FBuffSize = value;
        InvalidateBuffer();
    }
}

void TBufferedStream::InvalidateBuffer()
{
    // Emptied, not freed: the next fill reuses the memory instead of taking a new
    // megabyte after every seek outside the buffer.
    FBuff.resize(0);
}

int64_t TBufferedStream::ReadFromBuffer(char *buffer, int64_t count)
{
    const int64_t bufferEnd = FBuffStartPosition + FBuff.size();
    if (FBuff.isEmpty() || FPosition < FBuffStartPosition || FPosition >= bufferEnd)
        return 0;
    const int64_t available = bufferEnd - FPosition;
    Assert(available <= std::numeric_limits<int32_t>::max(), QString(), UnitPath, 752);
    const int64_t n = std::min(count, available);
    std::memcpy(buffer, FBuff.constData() + (FPosition - FBuffStartPosition),
                static_cast<size_t>(n));
    FPosition += n;
    return n;
}

bool TBufferedStream::FillBuffer()
{
    FBuff.resize(0);
    // A position before the start holds no bytes; asking the underlying stream to go
    // there could leave it wherever it was and read from there instead.
    if (FPosition < 0 || FStream->Seek(FPosition, TSeekOrigin::soBeginning) != FPosition)
        return false;
    FBuffStartPosition = FPosition;
    FBuff.resize(FBuffSize);
    const int64_t n = FStream->Read(FBuff.data(), FBuffSize);
    FBuff.truncate(static_cast<qsizetype>(std::max<int64_t>(n, 0)));
    return !FBuff.isEmpty();
}

int64_t TBufferedStream::Read(void *buffer, int64_t count)
{
    auto *out = static_cast<char *>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t n = ReadFromBuffer(out + done, count - done);
        done += n;
        if (n == 0 && !FillBuffer())
            return done;
    }
    return done;
}

int64_t TBufferedStream::Write(const void *, int64_t)
{
    throw EStreamError(QStringLiteral("Stream is read-only"));
}

int64_t TBufferedStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (!MovePosition(FPosition, offset, origin, [this] { return FStream->Size(); }))
        AssertionFailure(QString(), UnitPath, 816);
    if (FPosition < FBuffStartPosition || FPosition >= FBuffStartPosition + FBuff.size())
        InvalidateBuffer();
    return FPosition;
}
