/* Added to GNU ld's default script for the stub: the base relocations go
   before .rsrc, so that .rsrc stays the last section of the file and the
   payload written behind it follows the resource data. */
SECTIONS
{
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
INSERT BEFORE .rsrc;
