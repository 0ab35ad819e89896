// The driver: compiles the built-in program and runs it on a stack machine that writes to
// standard output. Arguments are ignored.
#include <iostream>
#include <memory>

#include "compiler/compiler.h"
#include "compiler/frontend.h"
#include "vm/stackmachine/stackmachine.h"

int main() {
    using namespace vmlab;
    const std::vector<Token> tokens = tokenize("if false printint 3");
    StatementList* ast = parse(tokens);
    const std::vector<StackmachineInstruction> bytecode = emit(ast);
    std::unique_ptr<base_vm<StackmachineInstruction>> vm =
        std::make_unique<stackmachine>(&std::cout);
    vm->set_program_text(bytecode);
    vm->interpret();
    return 0;
}
