# The seal tests' certificates, made by a CTest fixture before the tests that
# sign: self-signed, from the fixed keys in keys/, with fixed serials and
# validity dates, so their bytes are the same on every run. The first failing
# step stops the script with openssl's message.
#
#   cmake -DOPENSSL=/usr/bin/openssl -DKEYS=<keys dir> -DOUT=<dir> -P test_certificates.cmake
#
# OUT then holds signer.pem/signer.key and tsa.pem/tsa.key; for the refusals
# of mlxkit sign, server.pem (signer.key's certificate for servers, not for
# code) and expired.pem (signer.key's, expired in 2021); signer.pfx (signer's
# certificate and key, password in signer.pfx.password).
foreach(variable OPENSSL KEYS OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "test_certificates.cmake: ${variable} is not set")
  endif()
endforeach()

set(work "${OUT}/work")
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${work}")

# openssl ca with a throw-away database: the only openssl command that sets
# a certificate's start date.
file(WRITE "${work}/ca.cnf" [=[
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
serial = serial
new_certs_dir = .
default_md = sha256
policy = any_name
email_in_dn = no
unique_subject = no
[any_name]
commonName = supplied
[signer]
basicConstraints = critical,CA:true
subjectKeyIdentifier = hash
[server]
basicConstraints = critical,CA:true
subjectKeyIdentifier = hash
extendedKeyUsage = serverAuth
[expired]
basicConstraints = critical,CA:true
subjectKeyIdentifier = hash
[tsa]
basicConstraints = critical,CA:true
subjectKeyIdentifier = hash
extendedKeyUsage = critical,timeStamping
[req]
distinguished_name = request_name
[request_name]
]=])

# certificate(<name> <serial, hex> <subject> [<key> <start> <end>]):
# keys/<key, default name>.key -> OUT/<name>.pem, extensions [<name>] of ca.cnf.
function(certificate name serial subject)
  set(key ${name})
  set(start 20260101000000Z)
  set(end 20991231235959Z)
  if(ARGC GREATER 3)
    set(key ${ARGV3})
    set(start ${ARGV4})
    set(end ${ARGV5})
  endif()
  file(COPY_FILE "${KEYS}/${key}.key" "${OUT}/${key}.key")
  file(WRITE "${work}/index.txt" "")
  file(WRITE "${work}/serial" "${serial}\n")
  execute_process(
    COMMAND "${OPENSSL}" req -new -config ca.cnf -key "${OUT}/${key}.key" -subj "${subject}"
            -out "${name}.csr"
    WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND "${OPENSSL}" ca -batch -notext -config ca.cnf -selfsign -keyfile "${OUT}/${key}.key"
            -in "${name}.csr" -out "${OUT}/${name}.pem" -extensions ${name}
            -startdate ${start} -enddate ${end}
    WORKING_DIRECTORY "${work}" OUTPUT_QUIET ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "openssl ca for ${name} failed (${status}):\n${log}")
  endif()
endfunction()

certificate(signer 01 "/CN=mlxkit seal test signer")
certificate(tsa 02 "/CN=mlxkit seal test TSA")
certificate(server 03 "/CN=mlxkit sign test server" signer 20260101000000Z 20991231235959Z)
certificate(expired 04 "/CN=mlxkit sign test expired" signer 20200101000000Z 20211231235959Z)
file(WRITE "${OUT}/signer.pfx.password" "pfx-test-password")
execute_process(
  COMMAND "${OPENSSL}" pkcs12 -export -in "${OUT}/signer.pem" -inkey "${OUT}/signer.key"
          -out "${OUT}/signer.pfx" -passout "file:${OUT}/signer.pfx.password"
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${work}")
