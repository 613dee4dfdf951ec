#pragma once

#include <filesystem>
#include <string>

namespace orvanta::server::test {

// A fresh self-signed certificate for 127.0.0.1 with its key, written as PEM files into a
// temporary folder that is removed again with the object.
class TestCertificate {
public:
    TestCertificate();
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    std::string certificateFile() const { return (_folder / "cert.pem").string(); }
    std::string keyFile() const { return (_folder / "key.pem").string(); }
    const std::string& certificatePem() const { return _certificatePem; }

private:
    std::filesystem::path _folder;
    std::string _certificatePem;
};

}  // namespace orvanta::server::test
