// A memory image through its reader, then a step-limited run of the memory machine on it.
//
// Invariants: a rejected image yields no cells; an accepted one, written back as decimal
// numbers, reads back into the same cells; a halted run stands on a halt code and a faulted
// one reports the counter it stopped at.
//
// The machine's state is private and has no reset, so each input gets a new machine, and with
// it a new 400 MB block; under AddressSanitizer that costs about 0.1 s per input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support.h"
#include "vm/memorymachine/memory_image.h"
#include "vm/memorymachine/memorymachine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmlab;
    using namespace vmlab::fuzz;

    const MemoryImage image = read_memory_image(as_text(data, size));
    if (image.error) {
        check(image.cells.empty(), "cells returned beside an image error");
        return 0;
    }
    std::string written;
    for (int cell : image.cells)
        written += std::to_string(cell) + '\n';
    const MemoryImage again = read_memory_image(written);
    check(!again.error && again.cells == image.cells, "the written image does not read back");

    memorymachine machine;
    for (std::size_t address = 0; address < image.cells.size(); ++address)
        machine.set_memory(static_cast<int>(address), image.cells[address]);
    machine.interpret(step_limit);
    if (machine.is_halted())
        check(machine.memory_at(machine.counter()) == memorymachine::HALT,
              "halted away from a halt code");
    if (const auto& fault = machine.fault())
        check(fault->counter == machine.counter(), "the fault and the counter disagree");
    return 0;
}
