#pragma once
// Setter helper for observable QObject models: storing an equal value notifies nobody.

#include <utility>

namespace vellandor {

// Assigns `value` to `field` and calls `notify` only when they differ. Returns whether it changed.
template <typename T, typename U, typename Notify>
bool assignIfChanged(T &field, U &&value, Notify &&notify)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    notify();
    return true;
}

} // namespace vellandor

// Declares a read accessor and a setter for an observable member `m_<name>` of type T with a
// `<name>Changed()` signal (declare the signal in the class's signals section).
#define VELLANDOR_PROPERTY(T, name, Setter)                                                        \
public:                                                                                            \
    const T &name() const { return m_##name; }                                                     \
    void Setter(const T &value) { ::vellandor::assignIfChanged(m_##name, value, [this] { emit name##Changed(); }); } \
                                                                                                   \
private:
