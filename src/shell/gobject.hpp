// Small RAII helpers for GLib and GObject handles, and the one way work is
// handed to the main thread.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <utility>

namespace shell {

// Owns one reference to a GObject. Movable, not copyable, so a reference is
// never dropped twice or forgotten at the end of a function.
template <typename T>
class Obj {
public:
    Obj() = default;
    // Takes over a reference the caller already owns (a "transfer full" result).
    static Obj adopt(T* p) { Obj o; o.p_ = p; return o; }
    // Adds a reference of its own.
    static Obj ref(T* p) { Obj o; o.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr; return o; }
    ~Obj() { reset(); }
    Obj(Obj&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Obj& operator=(Obj&& o) noexcept { if (this != &o) { reset(); p_ = std::exchange(o.p_, nullptr); } return *this; }
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset() { if (p_) g_object_unref(p_); p_ = nullptr; }

private:
    T* p_ = nullptr;
};

struct GFreeDeleter { void operator()(void* p) const { g_free(p); } };
// A string GLib hands over with "transfer full".
using GStr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter { void operator()(GError* e) const { if (e) g_error_free(e); } };
using GErr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter { void operator()(GBytes* b) const { if (b) g_bytes_unref(b); } };
using Bytes = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter { void operator()(GVariant* v) const { if (v) g_variant_unref(v); } };
using Variant = std::unique_ptr<GVariant, GVariantDeleter>;

// Runs fn on the main thread's GLib context: at once when already there,
// otherwise from the main loop. Everything that touches GTK or WebKit from a
// worker or bus thread goes through here.
void on_main(std::function<void()> fn);
// Runs fn from the main loop at its next idle turn, never at once.
void later(std::function<void()> fn);

}  // namespace shell
