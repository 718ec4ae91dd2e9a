// The bytes of a downloaded update, held once from the download through the
// signature check to the installer: the memory file the fetch program wrote
// them into, sealed and mapped, so the bytes the signature was checked over
// are the bytes that get installed.
#pragma once

#include "net/sealed.hpp"

namespace updates {

using Package = net::Sealed;

}  // namespace updates
