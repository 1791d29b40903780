# The executable's images: PNG and icon files rendered at build time from
# resources/images/*.svg with rsvg-convert (librsvg) and icotool (icoutils) into
# <build>/resources, and lorimand_add_resources(target) compiling Lorimand.rc
# (manifest, version, icons, SVG and PNG data) into a Windows executable.
if(NOT WIN32)
  return()
endif()

find_program(LORIMAND_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(LORIMAND_ICOTOOL icotool REQUIRED)

set(LORIMAND_RESOURCE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/resources CACHE INTERNAL "")
set(LORIMAND_RESOURCE_BINARY_DIR ${CMAKE_BINARY_DIR}/resources CACHE INTERNAL "")
set(svg_dir ${LORIMAND_RESOURCE_SOURCE_DIR}/images)
set(out_dir ${LORIMAND_RESOURCE_BINARY_DIR})
file(MAKE_DIRECTORY ${out_dir})
set(generated)

# One square PNG of an SVG at a size.
function(lorimand_render_png svg size output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${LORIMAND_RSVG_CONVERT} --width=${size} --height=${size} --format=png --output=${output} ${svg}
    DEPENDS ${svg}
    COMMENT "Rendering ${output}"
    VERBATIM)
endfunction()

# Check boxes and radio buttons of the dark theme.
foreach(pair IN ITEMS CheckOn:CHECK_ON CheckOff:CHECK_OFF RadioOn:RADIO_ON RadioOff:RADIO_OFF)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 svg)
  list(GET pair 1 name)
  foreach(size IN ITEMS 16 20 24 28 32)
    lorimand_render_png(${svg_dir}/${svg}.svg ${size} ${out_dir}/${name}_${size}.png)
    list(APPEND generated ${out_dir}/${name}_${size}.png)
  endforeach()
endforeach()

# Icons: every size Windows asks for, the largest stored as PNG inside the icon.
function(lorimand_make_icon svg output)
  set(pngs)
  set(raw)
  set(all)
  foreach(size IN LISTS ARGN)
    get_filename_component(base ${output} NAME_WE)
    set(png ${out_dir}/${base}_${size}.png)
    lorimand_render_png(${svg} ${size} ${png})
    if(size GREATER_EQUAL 256)
      list(APPEND raw --raw=${png})
    else()
      list(APPEND pngs ${png})
    endif()
    list(APPEND all ${png})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${LORIMAND_ICOTOOL} --create --output=${output} ${pngs} ${raw}
    DEPENDS ${all}
    COMMENT "Making ${output}"
    VERBATIM)
endfunction()
lorimand_make_icon(${svg_dir}/AppIcon.svg ${out_dir}/Lorimand.ico 16 20 24 32 40 48 64 256)
lorimand_make_icon(${svg_dir}/TrayIcon.svg ${out_dir}/LorimandTray.ico 16 20 24 32 40 48)
list(APPEND generated ${out_dir}/Lorimand.ico ${out_dir}/LorimandTray.ico)

add_custom_target(LorimandImages DEPENDS ${generated})
set(LORIMAND_GENERATED_IMAGES ${generated} CACHE INTERNAL "")

# Compiles the resources into a Windows executable (the calling folder enables RC).
function(lorimand_add_resources target)
  set(rc ${LORIMAND_RESOURCE_SOURCE_DIR}/Lorimand.rc)
  file(GLOB svgs ${LORIMAND_RESOURCE_SOURCE_DIR}/images/*.svg)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES
    INCLUDE_DIRECTORIES "${LORIMAND_RESOURCE_BINARY_DIR};${LORIMAND_RESOURCE_SOURCE_DIR}"
    OBJECT_DEPENDS "${LORIMAND_GENERATED_IMAGES};${svgs};${LORIMAND_RESOURCE_SOURCE_DIR}/Lorimand.manifest")
  add_dependencies(${target} LorimandImages)
endfunction()

# The tree control's glyphs.
include(${CMAKE_CURRENT_LIST_DIR}/TreeGlyphs.cmake)
