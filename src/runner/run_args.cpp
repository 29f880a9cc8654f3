/*
 * Reads the seven RunArgs fields from a record already matched by read_record_fields. The five
 * text fields must be strings, and inputs and config are kept as whatever JSON values arrived.
 */
#include "runner/run_args.h"

#include <array>
#include <string_view>

namespace larkspire::runner {

namespace {
constexpr std::array<std::string_view, 7> run_args_fields{"run_id",  "slug",   "version", "entry",
                                                          "trigger", "inputs", "config"};
}  // namespace

Read<RunArgs> read_run_args(const nlohmann::json& value) {
    auto fields = read_record_fields(value, "RunArgs", run_args_fields);
    if (!fields) return std::unexpected(std::move(fields.error()));

    RunArgs args;
    // The pointers follow the first five names of run_args_fields, so the field at index i fills
    // texts[i]. The first string that fails stops the read with its complaint.
    std::string* texts[] = {&args.run_id, &args.slug, &args.version, &args.entry, &args.trigger};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        auto text = read_string(*(*fields)[i]);
        if (!text) return std::unexpected(std::move(text.error()));
        *texts[i] = std::move(*text);
    }
    // Indexes 5 and 6 are "inputs" and "config"; they are copied unchecked.
    args.inputs = *(*fields)[5];
    args.config = *(*fields)[6];
    return args;
}

}  // namespace larkspire::runner
