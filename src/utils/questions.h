// The questions an operation may have to ask the user. An operation that can ask takes a
// Questions& parameter, so its signature says that it may block on the user (with the
// application lock held, when an endpoint runs it).
#pragma once

#include "utils/platform/platform.h"

#include <string>

namespace vorlen {

struct Question {
    std::string title;
    std::string text;
    platform::Icon icon = platform::Icon::Question;
    platform::Answer default_answer = platform::Answer::No; // the button preselected
};

class Questions {
public:
    virtual ~Questions() = default;
    /// True for Yes.
    virtual bool ask_yes_no(const Question& question) = 0;
};

} // namespace vorlen
