// Everything this process writes to its standard output and standard error while a
// CapturedOutput lives (both go to one temporary file, which nothing else sees).
// Test-thread only; not nestable.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace kelo::test {

class CapturedOutput {
public:
    CapturedOutput()
        : m_file(std::tmpfile())
        , m_savedOut(::dup(STDOUT_FILENO))
        , m_savedErr(::dup(STDERR_FILENO))
    {
        if (!m_file || m_savedOut < 0 || m_savedErr < 0)
            throw std::runtime_error("cannot capture the output");
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(::fileno(m_file), STDOUT_FILENO);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~CapturedOutput()
    {
        restore();
        std::fclose(m_file);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Ends the capture and answers what was written.
    std::string text()
    {
        restore();
        std::string captured;
        std::rewind(m_file);
        for (int c; (c = std::fgetc(m_file)) != EOF;)
            captured += static_cast<char>(c);
        return captured;
    }

private:
    void restore()
    {
        if (m_savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, STDOUT_FILENO);
        ::dup2(m_savedErr, STDERR_FILENO);
        ::close(m_savedOut);
        ::close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }

    std::FILE* m_file;
    int m_savedOut;
    int m_savedErr;
};

} // namespace kelo::test
