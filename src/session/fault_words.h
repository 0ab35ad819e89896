// A fault in words, for the message that ends a run: what the instruction needed and what it
// found ("'add' at instruction 4 needs 2 values but the stack holds none"), or the address it
// used and the range of the memory as the machine was given it. Computed from the machine's program
// and its state record as the fault left it (a fault changes nothing, so the stack and the
// registers are what the instruction saw); empty where the record tells too little.
#pragma once

#include <string>

#include "vm/bytesized-instructions/small-instructions-stackmachine.h"
#include "vm/common/state_record.h"
#include "vm/inlined-inner-loop/inlined-registermachine.h"
#include "vm/memorymachine/memorymachine.h"
#include "vm/registermachine/registermachine.h"
#include "vm/stackmachine/stackmachine.h"

namespace vmlab::session {

std::string fault_detail(const stackmachine& machine, const state_record& state);
std::string fault_detail(const registermachine& machine, const state_record& state);
std::string fault_detail(const inlined_registermachine& machine, const state_record& state);
std::string fault_detail(const si_stackmachine& machine, const state_record& state);
std::string fault_detail(const memorymachine& machine, const state_record& state);

// The words of the fault that ended the machine's last run; empty when it did not fault.
template <class Machine>
std::string fault_words(const Machine& machine) {
    const state_record state = machine.snapshot();
    return state.end == run_end::faulted ? fault_detail(machine, state) : std::string();
}

}  // namespace vmlab::session
