/*
 * Checks and applies the feed messages a page receives: receive passes a batch on to batch and
 * handles a release itself, and the mapping of every buffer the page holds lives in buffers_ keyed
 * by id. Each message is checked in full before buffers_ changes, so a refused message leaves the
 * mappings as they were.
 */
#include "shell/webkitgtk/channel_feed_messages.h"

namespace larkspire::shell::channel_feed {

// False on a null pointer as well as on a wrong type; callers check this first, so the later
// g_variant_get with the same format never meets a mismatched value.
bool has_parameters(GVariant* parameters, const char* type) {
    return parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
}

std::expected<std::optional<std::string_view>, std::string_view> PageBuffers::receive(std::string_view name,
                                                                                      GVariant* parameters,
                                                                                      GUnixFDList* descriptors) {
    if (name == batch_message) return batch(parameters, descriptors);
    if (name != released_message) return std::unexpected("unknown message");
    if (!has_parameters(parameters, released_parameters)) return std::unexpected("malformed parameters");
    if (descriptors != nullptr && g_unix_fd_list_get_length(descriptors) != 0)
        return std::unexpected("unexpected descriptors");
    std::uint64_t id = 0;
    g_variant_get(parameters, released_parameters, &id);
    // erase returns how many entries went, so 0 means the id was never mapped or was released
    // already.
    if (buffers_.erase(id) == 0) return std::unexpected("unknown buffer");
    return std::nullopt;
}

std::expected<std::optional<std::string_view>, std::string_view> PageBuffers::batch(GVariant* parameters,
                                                                                    GUnixFDList* descriptors) {
    if (!has_parameters(parameters, batch_parameters)) return std::unexpected("malformed parameters");
    std::uint64_t id = 0;
    std::uint64_t length = 0;
    g_variant_get(parameters, batch_parameters, &id, &length);
    const int count = descriptors != nullptr ? g_unix_fd_list_get_length(descriptors) : 0;
    if (count > 1) return std::unexpected("more than one descriptor");
    if (count == 1) {
        // The list keeps its own descriptor; this one is ours to check and map.
        const platform::UniqueFd fd(g_unix_fd_list_get(descriptors, 0, nullptr));
        if (!fd.is_open()) return std::unexpected("the descriptor cannot be read");
        auto mapping = platform::ReadOnlyMapping::map(fd.get());
        if (!mapping) return std::unexpected(mapping.error());
        // Checked before the insert, so an oversized length never replaces an earlier mapping
        // under the same id.
        if (length > mapping->size()) return std::unexpected("length beyond the buffer");
        // A page that navigated keeps its buffers; the program sends them again to be sure.
        const auto place = buffers_.insert_or_assign(id, std::move(*mapping)).first;
        // The view covers the first length bytes: id 7 with length 100 over a 4096-byte mapping
        // yields bytes 0 to 99.
        return std::string_view(place->second.data(), static_cast<std::size_t>(length));
    }
    // Without a descriptor, the id must name a buffer mapped by an earlier batch, or the batch is
    // refused.
    const auto found = buffers_.find(id);
    if (found == buffers_.end()) return std::unexpected("unknown buffer");
    if (length > found->second.size()) return std::unexpected("length beyond the buffer");
    return std::string_view(found->second.data(), static_cast<std::size_t>(length));
}

}  // namespace larkspire::shell::channel_feed
