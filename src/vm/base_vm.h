// The interface through which the driver talks to a bytecode interpreter.
#pragma once

#include <vector>

namespace vmlab {

template <typename T>
class base_vm {
public:
    virtual void set_program_text(std::vector<T> program) = 0;
    virtual void interpret() = 0;
    virtual void print_memory(int count) = 0;
    virtual void set_memory(int location, int value) = 0;

    // Machines own large memory blocks; deleting one through the interface must release it.
    virtual ~base_vm() = default;
};

}  // namespace vmlab
