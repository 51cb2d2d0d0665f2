// The questions an operation may have to ask the user, and the notices it may have to show. An operation that can ask takes a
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

/// Something the user is told, with one OK button: nothing to decide, but the call still waits.
struct Notice {
    std::string title;
    std::string text;
    platform::Icon icon = platform::Icon::Info;
};

class Questions {
public:
    virtual ~Questions() = default;
    /// True for Yes.
    virtual bool ask_yes_no(const Question& question) = 0;
    /// Returns once the notice is dismissed.
    virtual void tell(const Notice& notice) = 0;
};

} // namespace vorlen
