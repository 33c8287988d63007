// gaugebench check: the safety checks, the static checks of the records
// (contract_records.h), the live probing (contract_probe.h), then, when
// asked for, this project's conventions (conventions.h).
#include "contract.h"

#include <set>

#include "contract_probe.h"
#include "conventions.h"
#include "contract_records.h"
#include "text.h"

namespace gb {

std::vector<Finding> check_contract(Module& module, Rules rules) {
    const bool conventions = rules == Rules::WithConventions;
    ProvenGauge proven;
    std::vector<Finding> out = prove_safe(module, &proven);
    const bool safe = out.empty();
    check_exports(module, out);
    if (!safe) {
        check_resources(module, file_stem(module), out);
        if (conventions) check_conventions(module, nullptr, nullptr, nullptr, out);
        return out;
    }

    std::set<uint32_t> named;
    check_records(module, proven, out);
    check_tree(module, proven, named, out);
    const MouseRect* list = probe_contract(module, proven, out);
    check_resources(module, printable(proven.header->name), out);
    if (conventions) check_conventions(module, &proven, &named, list, out);
    return out;
}

}  // namespace gb
