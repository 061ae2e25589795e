// A library that holds nothing but its version data, for the version tests.
