// gaugebench check: the safety checks, the static checks of the records
// (contract_records.h), then the live probing (contract_probe.h).
#include "contract.h"

#include <set>

#include "contract_probe.h"
#include "contract_records.h"
#include "text.h"

namespace gb {

std::vector<Finding> check_contract(Module& module) {
    ProvenGauge proven;
    std::vector<Finding> out = prove_safe(module, &proven);
    const bool safe = out.empty();
    check_exports(module, out);
    if (!safe) {
        check_resources(module, nullptr, file_stem(module), out);
        return out;
    }

    std::set<uint32_t> named;
    check_records(module, proven, out);
    check_tree(module, proven, named, out);

    probe_contract(module, proven, out);
    check_resources(module, &named, printable(proven.header->name), out);
    return out;
}

}  // namespace gb
