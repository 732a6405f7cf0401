// SPDX-License-Identifier: MIT
#pragma once

#include <Ostrind/Export.h>

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <utility>

namespace Ostrind {

// First base of every framework object. Objects are held by boost::intrusive_ptr, whose hooks
// below count through these operations; the last owner's Release destroys the object.
class IRefCountable {
public:
    virtual void AddRef() const = 0;
    virtual std::uint32_t GetRefCount() const = 0;
    virtual void Release() const = 0;

protected:
    virtual ~IRefCountable() = default;
};

OSTRIND_API void intrusive_ptr_add_ref(const IRefCountable* object);
OSTRIND_API void intrusive_ptr_release(const IRefCountable* object);

// Implements the three counting operations of Interface with an atomic count. It is the only
// place that destroys framework objects: a new object starts with no owner, and the last Release
// deletes it. Make objects with MakeRefCounted, which hands the first owner to a handle.
template <class Interface>
class RefCounted : public Interface {
public:
    void AddRef() const override { m_refCount.fetch_add(1, std::memory_order_relaxed); }

    std::uint32_t GetRefCount() const override { return m_refCount.load(std::memory_order_acquire); }

    void Release() const override
    {
        // acq_rel: every write made by any owner happens before the destructor runs.
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

protected:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    ~RefCounted() override = default;

private:
    mutable std::atomic<std::uint32_t> m_refCount{0};
};

// The one place where framework objects are allocated: builds a T and returns its first owner.
template <class T, class... Args>
boost::intrusive_ptr<T> MakeRefCounted(Args&&... args)
{
    return boost::intrusive_ptr<T>(new T(std::forward<Args>(args)...));
}

} // namespace Ostrind
