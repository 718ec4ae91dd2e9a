// libFuzzer target for a page-API call as the window reads it: the web
// process that sends it runs whatever a page does. Besides not crashing: a
// call that reads keeps within the bounds the page API promises, and a
// refused one says why.
#include "require.hpp"
#include "page/page_call.hpp"
#include "page/page_channel.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto call = shell::read_page_call(text, "secret");
    if (!call) {
        fuzz::require(!call.error().empty(), "a refused call without a reason");
        return 0;
    }
    const shell::PageCall& read = call.value();
    namespace channel = shell::page_channel;
    switch (read.kind) {
        case shell::CallKind::Invoke:
            fuzz::require(read.args.is_object(), "arguments that are not an object");
            fuzz::require(shell::utf16_length(read.command) <= channel::MAX_MESSAGE, "a command past the bound");
            break;
        case shell::CallKind::Listen:
        case shell::CallKind::Unlisten:
            fuzz::require(shell::utf16_length(read.event) <= channel::MAX_MESSAGE, "an event name past the bound");
            break;
        case shell::CallKind::Print: break;
    }
    return 0;
}
