#pragma once

// Two building blocks of the library.
//
// TFlexibleInterfacedObject is the base of objects handed out through reference-counted
// interfaces. Per class it runs in one of two regimes: the object dies with its last
// interface reference (IsRefCounted() true), or it is freed by its owner and interface
// references to it never outlive its memory (TFlexiblePersistInterfacedObject).
//
// TBufferedStream reads another stream through one large buffer, so that the many small
// reads of a binary reader become a few large reads of the file.

#include "Common.Exceptions.h"
#include "Common.Streams.h"
#include "Common.SysUtils.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

class IInterface;
class TFlexibleInterfacedObject;

// The identity of an interface type: one object per interface, compared by address.
// It knows how to find its interface in an object, which is what answering a query
// needs without a hand-written table per class.
struct TInterfaceId
{
    void *(*Cast)(IInterface *object);
    const char *Name;
};

template<typename I> const TInterfaceId &InterfaceId();

// The count of interface references to one object. It is a block of its own so that it
// can outlive the object: an object freed by its owner while references remain keeps
// only this block, which the last release frees.
class TFlexibleRefCount
{
public:
    enum TState : uint8_t { Alive = 0, Destroying = 1, DestroyedMemoryKept = 2 };

    int32_t AddRef() { return FRefCount.fetch_add(1) + 1; }
    // When the count reaches 0: destroys a reference-counted object that is alive, or
    // frees the block of an object that is already gone.
    int32_t Release();

    int32_t Count() const { return FRefCount.load(); }
    TState State() const { return FState; }

private:
    friend class TFlexibleInterfacedObject;
    explicit TFlexibleRefCount(TFlexibleInterfacedObject *object) : FObject(object) { }

    // 1 while the constructors run.
    std::atomic<int32_t> FRefCount {1};
    TState FState = Alive;
    TFlexibleInterfacedObject *FObject;
};

// The reference-counted base interface. Interfaces derive from it virtually, so that an
// object implementing several of them has one count.
class IInterface
{
public:
    // S_OK with an added reference in *object, or E_NOINTERFACE with *object null.
    virtual HRESULT QueryInterface(const TInterfaceId &iid, void **object) = 0;
    // The new count.
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    // The object's count, which interface references keep and release.
    virtual TFlexibleRefCount *RefCountBlock() = 0;

protected:
    // Never destroyed through an interface: the count decides.
    ~IInterface() = default;
};

template<typename I> const TInterfaceId &InterfaceId()
{
    static const TInterfaceId id {
        [](IInterface *object) -> void * { return static_cast<void *>(dynamic_cast<I *>(object)); },
        typeid(I).name()};
    return id;
}

// An interface reference: copying adds a reference, destruction releases it. It
// releases through the count block, never through the object, so a reference that
// outlives an object freed by its owner is still released safely.
template<typename I> class TInterfacePtr
{
public:
    TInterfacePtr() = default;
    TInterfacePtr(std::nullptr_t) { }
    // Takes a new reference to object.
    TInterfacePtr(I *object) : FObject(object)
    {
        if (FObject) {
            FCount = FObject->RefCountBlock();
            FCount->AddRef();
        }
    }
    TInterfacePtr(const TInterfacePtr &other) : FObject(other.FObject), FCount(other.FCount)
    {
        if (FCount)
            FCount->AddRef();
    }
    TInterfacePtr(TInterfacePtr &&other) noexcept
        : FObject(std::exchange(other.FObject, nullptr)),
          FCount(std::exchange(other.FCount, nullptr))
    { }
    template<typename J>
    requires std::is_convertible_v<J *, I *> TInterfacePtr(const TInterfacePtr<J> &other)
        : TInterfacePtr(static_cast<I *>(other.get()))
    { }
    ~TInterfacePtr() { reset(); }

    TInterfacePtr &operator=(TInterfacePtr other) noexcept
    {
        std::swap(FObject, other.FObject);
        std::swap(FCount, other.FCount);
        return *this;
    }

    // Adopts a reference that was already added (the result of QueryInterface).
    static TInterfacePtr Attach(I *object)
    {
        TInterfacePtr result;
        result.FObject = object;
        result.FCount = object ? object->RefCountBlock() : nullptr;
        return result;
    }

    void reset()
    {
        FObject = nullptr;
        if (TFlexibleRefCount *count = std::exchange(FCount, nullptr))
            count->Release();
    }

    I *get() const { return FObject; }
    I *operator->() const { return FObject; }
    I &operator*() const { return *FObject; }
    explicit operator bool() const { return FObject != nullptr; }
    friend bool operator==(const TInterfacePtr &a, const TInterfacePtr &b)
    {
        return a.FObject == b.FObject;
    }

private:
    I *FObject = nullptr;
    TFlexibleRefCount *FCount = nullptr;
};

// The interface I of object, or null when the object does not implement it.
template<typename I> TInterfacePtr<I> Supports(IInterface *object)
{
    void *result = nullptr;
    if (object && object->QueryInterface(InterfaceId<I>(), &result) == S_OK)
        return TInterfacePtr<I>::Attach(static_cast<I *>(result));
    return {};
}
template<typename I, typename J> TInterfacePtr<I> Supports(const TInterfacePtr<J> &object)
{
    return Supports<I>(static_cast<IInterface *>(object.get()));
}

class TFlexibleInterfacedObject : public virtual IInterface
{
public:
    QX_DECLARE_EXCEPTION(EManualDestroyError, Exception)

    using TState = TFlexibleRefCount::TState;
    static constexpr TState Alive = TFlexibleRefCount::Alive;
    static constexpr TState Destroying = TFlexibleRefCount::Destroying;
    static constexpr TState DestroyedMemoryKept = TFlexibleRefCount::DestroyedMemoryKept;

    // Objects are made by Create: the count is 1 while the constructors run, so that
    // references taken and dropped inside a constructor cannot destroy the half-built
    // object, and 0 once construction has finished.
    template<typename T, typename... Args> static T *Create(Args &&...args)
    {
        T *object = new T(std::forward<Args>(args)...);
        object->AfterConstruction();
        return object;
    }

    // Explicit destruction by the owner. A reference-counted object that still has
    // references refuses with EManualDestroyError and stays alive. Otherwise the
    // destructors run now; when an object that is not reference-counted still has
    // references, its count block stays until the last of them is released.
    void Free();

    // Whether the object dies with its last reference.
    virtual bool IsRefCounted() const { return true; }

    HRESULT QueryInterface(const TInterfaceId &iid, void **object) override;
    int32_t _AddRef() final;
    int32_t _Release() final;
    TFlexibleRefCount *RefCountBlock() final { return FRefCount; }

    int32_t RefCount() const { return FRefCount->Count(); }
    TState State() const { return FRefCount->State(); }

    // A guard that frees the object at the end of the caller's scope. Should the object
    // refuse (a reference-counted object still referenced), it is left to its
    // references, which free it.
    IObjectDestroyerPtr AutoDestroy();

protected:
    TFlexibleInterfacedObject();
    // Protected: objects are freed by Free() or by their last release, never by delete.
    virtual ~TFlexibleInterfacedObject();

private:
    friend class TFlexibleRefCount;
    TFlexibleInterfacedObject(const TFlexibleInterfacedObject &) = delete;
    TFlexibleInterfacedObject &operator=(const TFlexibleInterfacedObject &) = delete;

    void AfterConstruction();
    void Destroy();

    TFlexibleRefCount *FRefCount;
};

// Objects freed by their owner; interface references do not keep them alive.
class TFlexiblePersistInterfacedObject : public TFlexibleInterfacedObject
{
public:
    bool IsRefCounted() const override { return false; }

protected:
    TFlexiblePersistInterfacedObject() = default;
    ~TFlexiblePersistInterfacedObject() override;
};

// A deleter for std::unique_ptr owners of flexible objects.
struct TFlexibleObjectFree
{
    void operator()(TFlexibleInterfacedObject *object) const
    {
        if (object)
            object->Free();
    }
};
template<typename T> using TFlexibleOwner = std::unique_ptr<T, TFlexibleObjectFree>;

enum class TStreamOwnership { soReference, soOwned };

// A read-only stream over another stream, read through a buffer of BufferSize bytes.
// Reads inside the buffer never touch the underlying stream; a seek inside it keeps
// it. Size() drops it (its end lies one past the last buffered byte).
class TBufferedStream : public TStream
{
public:
    static constexpr int32_t DefaultBufferSize = 0x100000;
    static constexpr int32_t FallbackBufferSize = 0x4000;

    TBufferedStream(TStream *AStream, TStreamOwnership AOwnership);
    // Opens the file as an owned file stream.
    TBufferedStream(const QString &AFileName, unsigned Mode, int32_t ABuffSize);
    ~TBufferedStream() override;
    TBufferedStream(const TBufferedStream &) = delete;
    TBufferedStream &operator=(const TBufferedStream &) = delete;

    int64_t Read(void *buffer, int64_t count) override;
    // Raises EStreamError "Stream is read-only".
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    int32_t BufferSize() const { return FBuffSize; }
    // A value below 1 means 16 384; a new value drops the buffer.
    void SetBufferSize(int32_t value);
    void InvalidateBuffer();

    TStream *Stream() const { return FStream; }

private:
    int64_t ReadFromBuffer(char *buffer, int64_t count);
    bool FillBuffer();

    TStream *FStream;
    TStreamOwnership FOwnership;
    int64_t FPosition = 0;
    QByteArray FBuff;
    int64_t FBuffStartPosition = 0;
    int32_t FBuffSize = DefaultBufferSize;
};
