#include <gtest/gtest.h>

#include <cstring>

#include "settings/processing_settings.h"

// Every generated field is listed once, in order, inside the record.
TEST(ProcessingSettings, FieldTableDescribesTheRecord) {
  uint32_t end = 0;
  for (uint32_t i = 0; i < processingSettingsFieldCount; ++i) {
    const SettingsFieldInfo& f = processingSettingsFields[i];
    ASSERT_NE(f.name, nullptr);
    EXPECT_GE(f.offset, end) << f.name;
    end = f.offset + f.size;
    EXPECT_LE(end, sizeof(ProcessingSettings)) << f.name;
  }
  EXPECT_EQ(processingSettingsFields[processingSettingsFieldCount].name, nullptr);
}
