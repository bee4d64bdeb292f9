#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// std::allocator whose construction without arguments default-initialises: a vector that
// resize()s with it leaves new chars as they are instead of zeroing them. A buffer that a
// receive is about to fill is then written only once, and the pages of a large fresh
// allocation stay untouched (not resident) until the bytes for them arrive.
template <typename T>
class DefaultInitAllocator : public std::allocator<T>
{
public:
    // std::allocator's own rebind would lose the default initialisation in a rebound allocator.
    template <typename U>
    struct rebind
    {
        using other = DefaultInitAllocator<U>;
    };

    DefaultInitAllocator() noexcept = default;
    template <typename U>
    DefaultInitAllocator(const DefaultInitAllocator<U>& other) noexcept : std::allocator<T>(other)
    {
    }

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this), p,
                                                            std::forward<Args>(args)...);
    }
};
