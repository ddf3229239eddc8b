"""A small stand-in for the outside `pdfminer` package, holding only what
quarnel imports from it. It lives under the tests and is put on the path by
the test configuration; it is never installed."""
