# orv_qmlcachegen_in_order(target): the QML module of target compiles its QML files with
# qmlcachegen through cmake/qmlcachegen_in_order.py.in, whose output is the same on every run and
# in every checkout, so that a fresh clone takes the compiled QML from the compiler cache. Call it
# between the target's creation and its qt_add_qml_module.
function(orv_qmlcachegen_in_order target)
  get_target_property(ORV_QMLCACHEGEN_REAL Qt6::qmlcachegen LOCATION)
  set(wrapper ${PROJECT_BINARY_DIR}/qmlcachegen_in_order)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qmlcachegen_in_order.py.in ${wrapper} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_EXECUTABLE ${wrapper})
endfunction()
