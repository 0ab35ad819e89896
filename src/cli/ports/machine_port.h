// What every port holds: the machine it makes when it loads a program, whose snapshot() the
// report and the views read.
#pragma once

#include <memory>

namespace vmlab::cli {

template <class Machine>
class MachinePort {
public:
    const Machine& machine() const { return *machine_; }

protected:
    std::unique_ptr<Machine> machine_;
};

}  // namespace vmlab::cli
