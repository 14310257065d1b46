#include "module_fixture.h"
namespace sltest { TEST_F(ModuleTest, Builds) { EXPECT_EQ(unlibsyslogngLogLevel, 5); } }
