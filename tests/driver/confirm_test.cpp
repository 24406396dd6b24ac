/*
 * Checks how confirm_start asks its question and reads the reply, by comparing its result and the
 * exact text it prints for each row. Keys reach it in two ways: typed_ahead is queued before the
 * call, while PromptKeyboard hands out one of the answers each time the typeahead is dropped. The
 * prompt and the echoed key go to the error text, and the output text must stay empty.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "driver/driver.h"
#include "support/fake_platform.h"

namespace velk::test {
namespace {

struct ConfirmCase {
    const char* name;
    bool terminal;
    std::string typed_ahead;  // waiting before the prompt
    std::string answers;      // typed after each prompt (pipe: simply next in order)
    bool result;
    const char* err;
};
std::ostream& operator<<(std::ostream& os, const ConfirmCase& c) { return os << c.name; }

class Confirm : public ::testing::TestWithParam<ConfirmCase> {};

// Typeahead is dropped on a terminal, so there the answers come after the
// drop; from a pipe both are simply the next bytes.
class PromptKeyboard : public ScriptedKeyboard {
public:
    // The base drop runs first, since a key pushed before it could be thrown away with the stale
    // ones. One answer is released per call: for "xy" the first prompt gets x and the repeated
    // prompt gets y.
    void drop_typeahead() override {
        ScriptedKeyboard::drop_typeahead();
        if (!answers.empty()) {
            keys.push_back(static_cast<unsigned char>(answers.front()));
            answers.erase(0, 1);
        }
    }
    std::string answers;
};

TEST_P(Confirm, AsksUntilYesOrNo) {
    const ConfirmCase& cc = GetParam();
    FakePlatform fp;
    PromptKeyboard kb;
    // Built by hand from the parts of fp so that kb takes the place of the scripted keyboard fp
    // would supply.
    Platform p{fp.console, kb, fp.clock, fp.env, fp.dos, fp.dos, fp.conv, fp.files, fp.signals, nullptr, nullptr};
    RunContext ctx(p);
    kb.terminal = cc.terminal;
    kb.type(cc.typed_ahead);
    kb.answers = cc.answers;
    EXPECT_EQ(confirm_start(ctx), cc.result);
    EXPECT_EQ(fp.console.err_text, cc.err);
    EXPECT_EQ(fp.console.out_text, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Confirm,
    ::testing::Values(
        ConfirmCase{"yes", true, "", "y", true, "\aStart O.K.  y/n ? y\n"},
        ConfirmCase{"upper_yes", true, "", "Y", true, "\aStart O.K.  y/n ? Y\n"},
        ConfirmCase{"no", true, "", "n", false, "\aStart O.K.  y/n ? n\n"},
        ConfirmCase{"upper_no", true, "", "N", false, "\aStart O.K.  y/n ? N\n"},
        ConfirmCase{"other_key_asks_again", true, "", "xy", true,
                    "\aStart O.K.  y/n ? x\n\aStart O.K.  y/n ? y\n"},
        ConfirmCase{"typeahead_on_terminal_is_dropped", true, "y", "n", false, "\aStart O.K.  y/n ? n\n"},
        ConfirmCase{"pipe_answers_in_order", false, "qy", "", true,
                    "\aStart O.K.  y/n ? q\n\aStart O.K.  y/n ? y\n"},
        ConfirmCase{"end_of_input_is_no", false, "", "", false, "\aStart O.K.  y/n ? \n"},
        ConfirmCase{"end_of_input_after_other_key", false, "z", "", false,
                    "\aStart O.K.  y/n ? z\n\aStart O.K.  y/n ? \n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::test
