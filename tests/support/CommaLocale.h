// A numeric locale whose decimal separator is a comma, set while the object lives: an installed one,
// or one compiled into a temporary folder when the machine has the locale sources.
#pragma once

#include "support/TempDir.h"

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

namespace test
{

class ScopedCommaLocale
{
public:
    ScopedCommaLocale()
    {
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        m_previous = previous ? previous : "C";
        if (Set())
            return;
        std::string target = m_dir / "de_DE.UTF-8";
        std::string command = "localedef -i de_DE -f UTF-8 -c '" + target + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return;
        m_path = std::make_unique<ScopedEnv>("LOCPATH", m_dir.Path().c_str());
        Set();
    }
    ~ScopedCommaLocale() { std::setlocale(LC_NUMERIC, m_previous.c_str()); }
    bool IsSet() const { return m_bSet; }

private:
    bool Set()
    {
        m_bSet = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::localeconv()->decimal_point[0] == ',';
        return m_bSet;
    }

    TempDir m_dir;
    std::unique_ptr<ScopedEnv> m_path;
    std::string m_previous;
    bool m_bSet = false;
};

} // namespace test
