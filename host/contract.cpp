// gaugebench check: the safety checks, the static checks of the records
// (contract_records.h), the live probing (contract_probe.h), then, when
// asked for, this project's conventions (conventions.h).
#include "contract.h"

#include <functional>
#include <set>

#include "contract_probe.h"
#include "conventions.h"
#include "contract_records.h"
#include "isolation/examine.h"
#include "text.h"

namespace gb {

namespace {

// The live probing's part: its findings added to `out`, and the mouse list
// install handed over (safe to read) for the conventions, or null.
using Probing = std::function<const MouseRect*(const ProvenGauge&, std::vector<Finding>& out)>;

std::vector<Finding> check_with(const Module& module, Rules rules, const Probing& probe) {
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
    // The name as proven, before anything of the module ran.
    const std::string name = printable(proven.header->name);
    const MouseRect* list = probe(proven, out);
    check_resources(module, name, out);
    if (conventions) check_conventions(module, &proven, &named, list, out);
    return out;
}

}  // namespace

std::vector<Finding> check_contract(Module& module, Rules rules) {
    return check_with(module, rules, [&](const ProvenGauge& proven, std::vector<Finding>& out) {
        return probe_contract(module, proven, out);
    });
}

std::vector<Finding> check_contract_apart(const Module& module, Rules rules) {
    Examination e;
    return check_with(module, rules, [&](const ProvenGauge& proven, std::vector<Finding>& out) -> const MouseRect* {
        e = probe_apart(module, proven);
        out.insert(out.end(), e.findings.begin(), e.findings.end());
        return e.mouse ? e.mouse->data() : nullptr;
    });
}

}  // namespace gb
