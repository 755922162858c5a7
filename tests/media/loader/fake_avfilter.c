/* Exports only the version function of the real library. */
unsigned avfilter_version(void) { return (8u << 16) | (44u << 8) | 100u; }
