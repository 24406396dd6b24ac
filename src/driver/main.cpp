// Placeholder until the host platform is wired up.
int main() { return 255; }
