/*
 * Turns the page's JSON into InstallArgs: the record reader finds the five fields, each must be a
 * string, and the first complaint is returned unchanged.
 */
#include "packages/install_args.h"

#include <array>
#include <string_view>

namespace larkspire::packages {

namespace {
// This order is both the array form's order and InstallArgs' member order; the indexed moves below
// rely on it.
constexpr std::array<std::string_view, 5> install_args_fields{"slug", "version", "sha256", "signature", "url"};
}  // namespace

Read<InstallArgs> read_install_args(const nlohmann::json& value) {
    auto fields = read_record_fields(value, "InstallArgs", install_args_fields);
    if (!fields) return std::unexpected(std::move(fields.error()));

    std::array<std::string, install_args_fields.size()> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto text = read_string(*(*fields)[i]);
        if (!text) return std::unexpected(std::move(text.error()));
        texts[i] = std::move(*text);
    }
    return InstallArgs{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]),
                       std::move(texts[4])};
}

}  // namespace larkspire::packages
