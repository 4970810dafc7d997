# What `cmake --install BUILD --prefix PREFIX` puts where (GNUInstallDirs):
#   bin/                 the programs: the services, node creation, the
#                        check-and-repair utility and its key rebuild, the
#                        dictionary and template builders, kalping, the
#                        agenda export and import programs
#   lib/                 the setup and mail transfer shared libraries; the
#                        client library and the static libraries under it
#   lib/cmake/Kalvor/    the package: find_package(Kalvor CONFIG) gives
#                        Kalvor::client and Kalvor::mta
#   include/             the client library's headers and exactly the
#                        headers of the libraries below that they include;
#                        the mail transfer library's headers (mta/)
#   share/kalvor/        the template node "Zezeri" and the time-zone file
#                        an installation copies onto its drive
# Included by the top CMakeLists.txt once every target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kalengd kallckd kalsncd kalnewnode kalping kaldbfix keybuild kalschema kaltemplate kalcpoutu kalcpinu
        kalcpoutr kalcpinr postmail
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kal_zvxinstall kal_uninstall LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The client library and what it links, as Kalvor::client and its
# dependencies Kalvor::protocol, Kalvor::base and Kalvor::platform; the mail
# transfer library, which links none of them, as Kalvor::mta (the .so
# names its own system libraries: a caller links it alone).
set(_kal_exported kal_client kal_protocol kal_base kal_platform kal_mta)
foreach(_kal_lib IN LISTS _kal_exported)
  string(REGEX REPLACE "^kal_" "" _kal_name ${_kal_lib})
  set_target_properties(${_kal_lib} PROPERTIES EXPORT_NAME ${_kal_name})
endforeach()
install(TARGETS ${_kal_exported} EXPORT KalvorTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KalvorTargets NAMESPACE Kalvor:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kalvor)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KalvorConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/KalvorConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kalvor)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KalvorConfig.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kalvor)

# Every client header, and of the libraries below only what those include:
# the transport handle by its name alone (protocol/tr_handle.h), never the
# protocol's or the platform's insides. A test compiles each installed
# header alone and checks that nothing else came along.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/client/include/client DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
foreach(_kal_header IN ITEMS base/mv_date.h base/mv_list.h base/mv_tz.h base/status.h base/status_text.h
                              protocol/kal_structs.h protocol/tr_handle.h)
  string(REGEX MATCH "^[a-z]+" _kal_lib ${_kal_header})
  install(FILES ${PROJECT_SOURCE_DIR}/${_kal_lib}/include/${_kal_header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${_kal_lib})
endforeach()
# The statuses a client meets, as the build made them from the contract.
install(FILES ${PROJECT_BINARY_DIR}/protocol/contract/include/protocol/eng_status.h
              ${PROJECT_BINARY_DIR}/protocol/contract/include/protocol/kal_client_status.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/protocol)
# Every mail transfer header: they include only each other and the system's.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/mta/include/mta DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

install(DIRECTORY ${PROJECT_BINARY_DIR}/engine/schema/Zezeri DESTINATION ${CMAKE_INSTALL_DATADIR}/kalvor)
install(FILES ${PROJECT_SOURCE_DIR}/base/timezone.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/kalvor)

# The install as an outsider meets it (examples/tests/install_test.py): the
# package and its headers, and the README's installation procedure run as
# it stands with the example program on the engine it starts, and the quick
# start's demo on the programs of this build. Plain builds
# only: a sanitizer build's libraries need its run-time in every program
# that links them. Both tests install from this build, one at a time.
if(KAL_BUILD_TESTS AND NOT KAL_SANITIZE AND NOT KAL_TSAN)
  find_program(KAL_PYTHON3 python3)
  if(KAL_PYTHON3)
    foreach(_kal_mode IN ITEMS package readme quickstart)
      add_test(NAME kal_install_${_kal_mode}
               COMMAND ${KAL_PYTHON3} ${PROJECT_SOURCE_DIR}/examples/tests/install_test.py ${_kal_mode}
                       --build ${PROJECT_BINARY_DIR} --cmake ${CMAKE_COMMAND} --cxx ${CMAKE_CXX_COMPILER})
      # COST: started among the first, as the slow gtest cases are (TestCosts.cmake).
      set_tests_properties(kal_install_${_kal_mode} PROPERTIES LABELS install TIMEOUT 300 COST 10
                           RESOURCE_LOCK kal_install ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
    endforeach()
  endif()
endif()
