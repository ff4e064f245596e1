#pragma once

#include "MakeMKVError.h"

#include <optional>
#include <utility>
#include <variant>

namespace veltrine {

// A value, or the MakeMKVError that stopped it. Nothing throws across the
// scan's threads: callers look at the result.
template <class T>
class MakeMKVResult {
public:
    MakeMKVResult(T value) : m_content(std::move(value)) {}
    MakeMKVResult(MakeMKVError error) : m_content(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_content); }
    explicit operator bool() const { return ok(); }

    const T& value() const { return std::get<T>(m_content); }
    T& value() { return std::get<T>(m_content); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }

    const MakeMKVError& error() const { return std::get<MakeMKVError>(m_content); }

private:
    std::variant<T, MakeMKVError> m_content;
};

} // namespace veltrine
