// A target that writes down the primitives instruction selection calls, one line each, so that
// a test can see what the compiler decided (which values got registers, how a condition was
// lowered) without a processor. It makes no code.
#pragma once

#include <string>
#include <vector>

#include "vm/jit/target/target.h"

namespace vmlab {

class RecordingTarget : public Target {
public:
    // `register_count` registers, the first `preserved_count` of them kept across a call.
    explicit RecordingTarget(int register_count = 16, int preserved_count = 6)
        : register_count_(register_count), preserved_count_(preserved_count) {}

    int registers(bool) const override { return register_count_; }
    bool preserved_by_call(int reg) const override { return reg < preserved_count_; }
    std::string register_name(int reg) const override { return "r" + std::to_string(reg); }

    void begin(int frame_slots, bool counted) override;
    Label new_label() override { return labels_++; }
    void bind(Label label) override;
    void mark(int) override {}
    void move(Operand to, Operand from) override;
    void add(Operand to, Operand a, Operand b) override;
    void sub(Operand to, Operand a, Operand b) override;
    void branch(Cond cond, Operand a, Operand b, Label target) override;
    void jump(Label target) override;
    void set(Operand to, Cond cond, Operand a, Operand b) override;
    void select(Operand to, Cond cond, Operand a, Operand b, Operand if_true,
                Operand if_false) override;
    void load(Operand to, Operand address, Label fault) override;
    void store(Operand address, Operand value, Label fault) override;
    void print(Operand value, Label failed) override;
    void count(int steps, Label settle) override;
    void exit(const JitExit& exit) override;
    std::unique_ptr<JitCode> finish() override { return nullptr; }
    std::vector<CodeMark> marks() const override { return {}; }

    // One line a call, in order ("add r1, r1, #3", "branch.lt r0, [cell 4], L2").
    const std::vector<std::string>& calls() const { return calls_; }
    // The calls whose line starts with `name` (a primitive's name, "branch" for all branches).
    int count_of(const std::string& name) const;
    // Whether some call reads or writes a frame slot (a spilled value).
    bool touches_frame() const;
    std::string text() const;

private:
    int register_count_;
    int preserved_count_;
    Label labels_ = 0;
    std::vector<std::string> calls_;
};

std::string operand_text(Operand operand);
std::string cond_name(Cond cond);

}  // namespace vmlab
