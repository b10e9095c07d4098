/* The program of the split-debug check. */
void greet(const char* whom);

int main(void) {
  greet("debugger");
  return 0;
}
