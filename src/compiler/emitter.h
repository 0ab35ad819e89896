// The code generator's one walk, shared by its entry points (compiler.h): appends the labelled
// code of any construct to `code`.
#pragma once

#include <memory>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/tree_walk.h"

namespace vmlab {

void emit_node(NodeRef node, VariableMap& variable_map, JumpTargetGenerator& jump_target_generator,
               std::vector<StackmachineInstruction>& code, const EmitTrace& trace);

// The code generator kept from one statement to the next, for a program compiled a top-level
// statement at a time (StatementParser): the code of its statements one after another is the
// code of their list, as emit_node appends it.
class StatementEmitter {
public:
    StatementEmitter(VariableMap& variable_map, JumpTargetGenerator& jump_target_generator,
                     std::vector<StackmachineInstruction>& code, const EmitTrace& trace);
    ~StatementEmitter();
    StatementEmitter(const StatementEmitter&) = delete;
    StatementEmitter& operator=(const StatementEmitter&) = delete;

    // Appends the code of the program's next statement. Nothing is kept of the nodes of the
    // last one, whose memory this one's may have taken. With opens_body, the statement is an if
    // or while whose body is the statements emitted after it (StatementParser::opens_body).
    void emit(const Statement& statement, bool opens_body = false);
    // Closes the bodies still open, once the program's last statement is emitted.
    void close_bodies();
    // The instructions (markers left out) that close_bodies() will add.
    std::uint64_t pending_instructions() const;
    // The JumpTarget markers among the instructions emitted so far.
    std::uint64_t markers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vmlab
