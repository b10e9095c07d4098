// GbkText: conversion between GBK (code page 936) bytes and UTF-16, the wide
// characters of ODBC's W calls, through the platform's TextConverter
// (text_converter.h).
//
// A UTF-16 character that GBK cannot hold (outside the code page, or a lone
// surrogate) becomes one '?' byte; GBK bytes that are not a valid sequence
// are refused, so nothing is written that cannot be read back.
#ifndef RAVELINK_PLATFORM_CODE_PAGE_H_
#define RAVELINK_PLATFORM_CODE_PAGE_H_

#include <cstddef>
#include <memory>
#include <string>

namespace ravelink {

class GbkText {
 public:
  GbkText();
  GbkText(const GbkText&) = delete;
  GbkText& operator=(const GbkText&) = delete;
  ~GbkText();

  // Converts `gbk` into *wide (replaced). False, with *wide empty, when the
  // bytes are not a valid GBK text.
  bool ToWide(const std::string& gbk, std::u16string* wide);
  // Converts `count` UTF-16 units into *gbk (replaced); never fails.
  void FromWide(const char16_t* wide, size_t count, std::string* gbk);

 private:
  struct Converters;
  std::unique_ptr<Converters> converters_;
};

}  // namespace ravelink

#endif  // RAVELINK_PLATFORM_CODE_PAGE_H_
