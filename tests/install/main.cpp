// A user's program against the installed library: compiles the program of its first argument
// and runs it on the stack machine, as the driver does.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "vm/stackmachine/stackmachine.h"

int main(int argc, char** argv) {
    using namespace vmlab;
    if (argc != 2)
        return 2;
    const std::vector<Token> tokens = tokenize(argv[1]);
    StatementList* ast = parse(tokens);
    const std::vector<StackmachineInstruction> bytecode = emit(ast);
    auto machine = std::make_unique<stackmachine>(&std::cout);
    base_vm<StackmachineInstruction>* vm = machine.get();
    vm->set_program_text(bytecode);
    vm->interpret();
    std::cout << std::endl;
    return 0;
}
