#pragma once

#include "PostgresServer.h"
#include "RegisterSchema.h"
#include "SqlRegister.h"

#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>

namespace ruzor::test {

// The test program's PostgreSQL server, started at its first use and stopped when the program's
// tests end.
TPostgresServer &SharedServer();

// A register of its own for every test, on either engine: a file in a temporary folder, or a
// new database on the shared server.
class RegisterTest : public ::testing::TestWithParam<RegisterEngine>
{
public:
    // Runs one statement as Sql does and appends every row it answers to rows, a line each, its
    // columns apart by a space.
    std::string Rows(const QString &statement, std::string &rows) const;

protected:
    void SetUp() override;

    // Runs one statement on the register's database past the register, as another program
    // could; the database's error text, empty when it ran. With value given, the first column
    // of the first row goes there.
    std::string Sql(const QString &statement, QVariant *value = nullptr) const;
    // Makes the register's schema as a version before this one left it, for entries written the
    // way an earlier program wrote them; the register takes them up when it is opened.
    void BuildVersion(int version) const;

    QTemporaryDir Folder;
    RegisterLocation Location;
};

// The engine's name, for the names of the cases.
std::string EngineName(const ::testing::TestParamInfo<RegisterEngine> &info);

} // namespace ruzor::test
