// Resources that the shell's services hand to the page by number (its "rid"), kept until the page
// closes them with "resources.close" or the application ends. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace larkspire::shell {

class Resource {
public:
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    // Keeps `resource` and answers its new number (never one handed out before).
    std::uint32_t add(std::shared_ptr<Resource> resource) {
        resources_.emplace(++last_, std::move(resource));
        return last_;
    }
    // The resource of `rid` when it is one of type T, else null.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t rid) const {
        auto found = resources_.find(rid);
        return found == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
    }
    // Drops the resource; false when `rid` names none. Work that still holds it finishes first.
    bool close(std::uint32_t rid) { return resources_.erase(rid) == 1; }

private:
    std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
    std::uint32_t last_ = 0;
};

}  // namespace larkspire::shell
